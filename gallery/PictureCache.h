#pragma once

// Decoded pictures and first movie frames, ready to draw at a control's
// size, keyed by the file's path, modification time and size and the size
// drawn at: a strip redrawn on every wheel notch decodes only what is new.
// JPEGs are decoded at reduced scale (libjpeg's DCT scaling) straight to the
// size drawn. GUI thread only; PrefetchStretched lends its decodes to short
// helper threads and joins them before it returns.

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tovira::gallery {

// A picture decoded for one drawing.
struct DecodedPicture {
  QImage image;    // at the size asked for
  QSize original;  // the picture's own size
};

// The first frame of a movie; an empty frame when it cannot be opened or
// yields no frame.
struct FirstFrame {
  QImage frame;
  int frameCount = 0;
};

class PictureCache final {
 public:
  explicit PictureCache(std::size_t byteBudget = std::size_t{64} << 20) : budget_(byteBudget) {}

  // The picture stretched whole to `size`. Nothing when it cannot be decoded
  // (missing, empty, not a picture, corrupt).
  std::optional<QImage> Stretched(const std::string& path, QSize size);
  // Decodes those of `paths` not yet held at `size`, several at once, so
  // that a strip of new pictures costs about one decode per core.
  void PrefetchStretched(const std::vector<std::string>& paths, QSize size);
  // The picture fitted into a control of client size `control`: the size is
  // FitRect's. Nothing when it cannot be decoded or fits into nothing.
  std::optional<DecodedPicture> Fitted(const std::string& path, QSize control);
  // The picture's own size (read from its header), or nothing.
  static std::optional<QSize> PictureSize(const std::string& path);
  FirstFrame MovieFirstFrame(const std::string& path);

  void Clear();
  std::size_t size() const { return entries_.size(); }

 private:
  enum class Kind { kStretched, kFitted, kMovie };
  struct Key {
    std::string path;
    std::int64_t modified = 0;
    std::uintmax_t bytes = 0;
    Kind kind = Kind::kStretched;
    int width = 0;
    int height = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Entry {
    Key key;
    QImage image;
    QSize original;
    int frameCount = 0;
  };

  // The key of `path` as it is on disk now; nothing when it is not a file.
  static std::optional<Key> KeyOf(const std::string& path, Kind kind, QSize size);
  const Entry* Find(const Key& key);
  void Insert(Entry entry);

  std::size_t budget_;
  std::size_t used_ = 0;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace tovira::gallery
