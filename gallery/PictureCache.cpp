/*
 * Decodes pictures and first movie frames and keeps them in one list, ordered by last use and held
 * within a byte budget. A request builds a key from the file's present state on disk, looks it up,
 * and on a miss decodes and inserts; a file whose time or size has changed gets another key, so
 * its old decode is no longer found. Stretched pictures, fitted pictures and movie frames share
 * the list and the budget, told apart by the key's kind. PrefetchStretched fills the list ahead,
 * so that later Stretched calls for the same files and size can hit.
 */
#include "gallery/PictureCache.h"

#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "gallery/Drawing.h"

namespace tovira::gallery {
namespace {

// Counts pixel data only; a null image counts as 0 bytes.
std::size_t BytesOf(const QImage& image) {
  return static_cast<std::size_t>(image.sizeInBytes());
}

// Decodes `path` at `size` (the whole picture stretched to it); a JPEG is
// scaled down while it is decoded.
QImage Decode(const std::string& path, QSize size) {
  QImageReader reader(QString::fromStdString(path));
  // The stored orientation is ignored here and in PictureSize alike, so that the size measured and
  // the size decoded refer to the same axes.
  reader.setAutoTransform(false);
  reader.setScaledSize(size);
  QImage image = reader.read();
  // Covers readers that do not deliver exactly the requested size; a non-null result has the size
  // asked for.
  if (!image.isNull() && image.size() != size) {
    image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

std::optional<PictureCache::Key> PictureCache::KeyOf(const std::string& path, Kind kind,
                                                     QSize size) {
  // The error_code overloads turn a missing or unreadable file into "no key" instead of an
  // exception.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    return std::nullopt;
  }
  // The tick count is only compared for equality, so the clock's epoch and unit do not matter.
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) {
    return std::nullopt;
  }
  const auto bytes = std::filesystem::file_size(path, error);
  if (error) {
    return std::nullopt;
  }
  return Key{path,         static_cast<std::int64_t>(modified.time_since_epoch().count()),
             bytes,        kind,
             size.width(), size.height()};
}

// A hit moves to the front, which puts it last in line for eviction. The pointer is good only
// until the next Insert or Clear, which may drop the entry.
const PictureCache::Entry* PictureCache::Find(const Key& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return &entries_.front();
    }
  }
  return nullptr;
}

// Does not look for an equal key: callers insert only after Find has missed.
void PictureCache::Insert(Entry entry) {
  const std::size_t bytes = BytesOf(entry.image);
  // Without this check, one oversized image would empty the whole cache and still not fit. The
  // caller keeps its own image either way.
  if (bytes > budget_) {
    return;
  }
  // A file rewritten under the same name leaves its old decodes behind.
  entries_.remove_if([&](const Entry& old) {
    // Entries of the same path with the same time and size stay, so one file can be held at
    // several sizes and kinds.
    if (old.key.path != entry.key.path ||
        (old.key.modified == entry.key.modified && old.key.bytes == entry.key.bytes)) {
      return false;
    }
    used_ -= BytesOf(old.image);
    return true;
  });
  // With a budget of 67108864 bytes, 67000000 used and 200000 to add, the sum of 67200000 is too
  // much; dropping a last entry of 150000 brings it to 67050000, which fits.
  while (!entries_.empty() && used_ + bytes > budget_) {
    used_ -= BytesOf(entries_.back().image);
    entries_.pop_back();
  }
  used_ += bytes;
  entries_.push_front(std::move(entry));
}

void PictureCache::Clear() {
  entries_.clear();
  used_ = 0;
}

std::optional<QSize> PictureCache::PictureSize(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (size.width() <= 0 || size.height() <= 0) {
    return std::nullopt;
  }
  return size;
}

std::optional<QImage> PictureCache::Stretched(const std::string& path, QSize size) {
  if (size.width() <= 0 || size.height() <= 0) {
    return std::nullopt;
  }
  const auto key = KeyOf(path, Kind::kStretched, size);
  if (!key) {
    return std::nullopt;
  }
  if (const Entry* hit = Find(*key)) {
    return hit->image;
  }
  QImage image = Decode(path, size);
  // A failed decode is not remembered, so the next call tries the file again.
  if (image.isNull()) {
    return std::nullopt;
  }
  Insert(Entry{*key, image, {}, 0});
  return image;
}

void PictureCache::PrefetchStretched(const std::vector<std::string>& paths, QSize size) {
  if (size.width() <= 0 || size.height() <= 0) {
    return;
  }
  std::vector<Key> misses;
  for (const std::string& path : paths) {
    const auto key = KeyOf(path, Kind::kStretched, size);
    // Find also moves pictures already held to the front, away from eviction by the inserts below.
    // The second test drops repeated paths, which would otherwise be inserted twice.
    if (key && Find(*key) == nullptr &&
        std::find(misses.begin(), misses.end(), *key) == misses.end()) {
      misses.push_back(*key);
    }
  }
  // A single miss gains nothing from threads and is left to the later Stretched call.
  if (misses.size() < 2) {
    return;
  }
  // Each helper only decodes files into its own slots; the cache itself is
  // touched on this thread alone, after the join.
  std::vector<QImage> decoded(misses.size());
  // Hands out each index once, so no two threads write the same slot, and a slow file does not
  // hold up the others.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < misses.size(); i = next++) {
      decoded[i] = Decode(misses[i].path, size);
    }
  };
  // The calling thread decodes too, hence the minus one: 8 cores and 3 misses give 2 helpers. An
  // unknown core count is reported as 0 and taken as 1, which gives none.
  const std::size_t helpers =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), misses.size()) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t h = 0; h < helpers; ++h) {
    threads.emplace_back(work);
  }
  work();
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t i = 0; i < misses.size(); ++i) {
    if (!decoded[i].isNull()) {
      // The key can be moved out only now, because the workers read its path until they are
      // joined.
      Insert(Entry{std::move(misses[i]), std::move(decoded[i]), {}, 0});
    }
  }
}

// The key holds the control's size, not the fitted one, so a hit needs neither the picture's
// header nor FitRect.
std::optional<DecodedPicture> PictureCache::Fitted(const std::string& path, QSize control) {
  const auto key = KeyOf(path, Kind::kFitted, control);
  if (!key) {
    return std::nullopt;
  }
  if (const Entry* hit = Find(*key)) {
    return DecodedPicture{hit->image, hit->original};
  }
  const auto original = PictureSize(path);
  if (!original) {
    return std::nullopt;
  }
  const FittedRect fit =
      FitRect(original->width(), original->height(), control.width(), control.height());
  if (fit.dw <= 0 || fit.dh <= 0) {
    return std::nullopt;
  }
  QImage image = Decode(path, QSize(fit.dw, fit.dh));
  if (image.isNull()) {
    return std::nullopt;
  }
  Insert(Entry{*key, image, *original, 0});
  return DecodedPicture{std::move(image), *original};
}

FirstFrame PictureCache::MovieFirstFrame(const std::string& path) {
  // The empty size makes the key independent of any control: the frame is kept at the movie's own
  // size.
  const auto key = KeyOf(path, Kind::kMovie, {});
  if (!key) {
    return {};
  }
  if (const Entry* hit = Find(*key)) {
    return FirstFrame{hit->image, hit->frameCount};
  }
  FirstFrame result;
  cv::VideoCapture reader;
  try {
    if (!reader.open(path, cv::CAP_FFMPEG)) {
      return {};
    }
    // The limit of 2e9 below keeps the cast within int, whose maximum is 2147483647; a NaN fails
    // the comparison and gives 0.
    const double count = reader.get(cv::CAP_PROP_FRAME_COUNT);
    // A container without a usable count reports 0 or less (or garbage).
    result.frameCount = count > 0 && count < 2e9 ? static_cast<int>(count) : 0;
    reader.set(cv::CAP_PROP_POS_FRAMES, 0);
    cv::Mat frame;
    reader.read(frame);
    // Format_BGR888 takes one byte per channel, so other depths yield no frame; so do channel
    // counts other than 1, 3 and 4.
    if (!frame.empty() && frame.depth() == CV_8U && frame.cols > 0 && frame.rows > 0) {
      cv::Mat bgr;
      if (frame.channels() == 3) {
        bgr = frame;
      } else if (frame.channels() == 1) {
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
      } else if (frame.channels() == 4) {
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
      }
      if (!bgr.empty()) {
        // The QImage only wraps the Mat's memory, which goes when this block ends; copy() gives
        // the result its own pixels. The step is passed because rows may be padded.
        result.frame = QImage(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step),
                              QImage::Format_BGR888)
                           .copy();
      }
    }
  } catch (const cv::Exception&) {
    // A damaged movie is shown as one without a frame.
    return {};
  }
  // A movie that opens but yields no frame is stored too, at 0 bytes, so it is not opened again on
  // each drawing.
  Insert(Entry{*key, result.frame, result.frame.size(), result.frameCount});
  return result;
}

}  // namespace tovira::gallery
