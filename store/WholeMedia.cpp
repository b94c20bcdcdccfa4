#include "store/WholeMedia.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tovira::store {
namespace {

// The first bytes of the two objects every ASF file has: its header and its data.
constexpr std::array<unsigned char, 16> kAsfHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                                          0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                                          0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<unsigned char, 16> kAsfDataGuid = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                                        0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                                        0x00, 0x62, 0xCE, 0x6C};
// The header's File Properties object, which states the size of the whole file.
constexpr std::array<unsigned char, 16> kAsfFilePropertiesGuid = {
    0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr std::uint64_t kAsfObjectHeaderBytes = 24;  // GUID and size
constexpr std::uint64_t kAsfHeaderObjectBytes = 30;  // and the count of objects inside, reserved
constexpr std::uint64_t kAsfFileSizeOffset = 40;     // in File Properties: after its file ID
constexpr std::uint64_t kRiffChunkHeaderBytes = 8;   // four-character code and size
constexpr std::uint64_t kBoxHeaderBytes = 8;         // MP4: 32-bit size and type
constexpr std::uint64_t kLargeBoxHeaderBytes = 16;   // and a 64-bit size after them

std::uint64_t LittleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// The size of a regular file opened for reading; nothing when it cannot be told.
std::optional<std::uint64_t> SizeOf(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0);
  if (!file || size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size);
}

bool ReadAt(std::ifstream& file, std::uint64_t offset, unsigned char* into, std::size_t count) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(file.gcount()) == count;
}

// The file size the header object of `bytes` bytes states; nothing when it
// holds no File Properties object.
std::optional<std::uint64_t> StatedAsfSize(std::ifstream& file, std::uint64_t bytes) {
  std::uint64_t offset = kAsfHeaderObjectBytes;
  while (offset + kAsfObjectHeaderBytes <= bytes) {
    std::array<unsigned char, kAsfObjectHeaderBytes> object{};
    if (!ReadAt(file, offset, object.data(), object.size())) {
      return std::nullopt;
    }
    const std::uint64_t length = LittleEndian(object.data() + 16, 8);
    if (length < kAsfObjectHeaderBytes || length > bytes - offset) {
      return std::nullopt;
    }
    if (std::memcmp(object.data(), kAsfFilePropertiesGuid.data(), 16) == 0) {
      std::array<unsigned char, 8> size{};
      if (length < kAsfFileSizeOffset + size.size() ||
          !ReadAt(file, offset + kAsfFileSizeOffset, size.data(), size.size())) {
        return std::nullopt;
      }
      return LittleEndian(size.data(), 8);
    }
    offset += length;
  }
  return std::nullopt;
}

bool IsWholeAsf(std::ifstream& file, std::uint64_t size) {
  std::uint64_t offset = 0;
  bool header = false;
  bool data = false;
  while (offset < size) {
    std::array<unsigned char, kAsfObjectHeaderBytes> object{};
    if (size - offset < object.size() || !ReadAt(file, offset, object.data(), object.size())) {
      return false;
    }
    const std::uint64_t bytes = LittleEndian(object.data() + 16, 8);
    if (bytes < kAsfObjectHeaderBytes || bytes > size - offset) {
      return false;  // cut short, or a size never filled in
    }
    if (offset == 0) {
      // The header states the whole file's size once the movie was completed
      // (0 before): a file cut after one of its objects is found short too.
      header = std::memcmp(object.data(), kAsfHeaderGuid.data(), 16) == 0 &&
               StatedAsfSize(file, bytes) == size;
      if (!header) {
        return false;
      }
    }
    data = data || std::memcmp(object.data(), kAsfDataGuid.data(), 16) == 0;
    offset += bytes;
  }
  return header && data && offset == size;
}

bool IsWholeRiff(std::ifstream& file, std::uint64_t size) {
  // "RIFF" lists one after the other ("AVI " and, above 1 GB, "AVIX"), each
  // of its stated size rounded up to an even count.
  std::uint64_t offset = 0;
  while (offset < size) {
    std::array<unsigned char, kRiffChunkHeaderBytes> chunk{};
    if (size - offset < chunk.size() || !ReadAt(file, offset, chunk.data(), chunk.size()) ||
        std::memcmp(chunk.data(), "RIFF", 4) != 0) {
      return false;
    }
    std::uint64_t bytes = kRiffChunkHeaderBytes + LittleEndian(chunk.data() + 4, 4);
    bytes += bytes % 2;
    if (bytes > size - offset) {
      return false;
    }
    offset += bytes;
  }
  return size > 0 && offset == size;
}

std::uint64_t BigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// A fragmented MP4 as the movie writer leaves it: "ftyp", "moov", then a
// "moof" and "mdat" for each second, and only when the movie was completed
// the random access index "mfra" last. A movie cut off lacks it, or ends
// inside a box.
bool IsWholeMp4(std::ifstream& file, std::uint64_t size) {
  std::uint64_t offset = 0;
  std::array<unsigned char, 4> lastType{};
  while (offset < size) {
    std::array<unsigned char, kLargeBoxHeaderBytes> box{};
    if (size - offset < kBoxHeaderBytes || !ReadAt(file, offset, box.data(), kBoxHeaderBytes)) {
      return false;
    }
    std::uint64_t bytes = BigEndian(box.data(), 4);
    std::uint64_t header = kBoxHeaderBytes;
    if (bytes == 1) {
      if (size - offset < kLargeBoxHeaderBytes ||
          !ReadAt(file, offset + kBoxHeaderBytes, box.data() + kBoxHeaderBytes, 8)) {
        return false;
      }
      bytes = BigEndian(box.data() + kBoxHeaderBytes, 8);
      header = kLargeBoxHeaderBytes;
    } else if (bytes == 0) {
      bytes = size - offset;  // the last box, to the file's end
    }
    if (bytes < header || bytes > size - offset) {
      return false;
    }
    std::memcpy(lastType.data(), box.data() + 4, lastType.size());
    offset += bytes;
  }
  return size > 0 && offset == size && std::memcmp(lastType.data(), "mfra", 4) == 0;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

bool IsWholeJpeg(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const std::size_t size = bytes.size();
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
    return false;
  }
  std::size_t at = 2;
  for (;;) {
    // A marker: 0xFF (any number of them as fill) and its code.
    if (at >= size || bytes[at] != 0xFF) {
      return false;
    }
    while (at < size && bytes[at] == 0xFF) {
      ++at;
    }
    if (at >= size) {
      return false;
    }
    const unsigned char code = bytes[at++];
    if (code == 0xD9) {
      return true;  // the end marker: whatever follows it is not the picture's
    }
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
      continue;  // markers without a segment
    }
    if (size - at < 2) {
      return false;
    }
    const std::size_t length = (static_cast<std::size_t>(bytes[at]) << 8) | bytes[at + 1];
    if (length < 2 || length > size - at) {
      return false;
    }
    at += length;
    if (code != 0xDA) {
      continue;
    }
    // Coded data after a start of scan run to the next marker that is not a
    // stuffed 0xFF00 or a restart marker.
    while (at + 1 < size &&
           !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7))) {
      ++at;
    }
    if (at + 1 >= size) {
      return false;
    }
  }
}

bool IsWholeMovieContainer(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::optional<std::uint64_t> size = file ? SizeOf(file) : std::nullopt;
  if (!size) {
    return false;
  }
  if (EndsWith(path, ".avi")) {
    return IsWholeRiff(file, *size);
  }
  if (EndsWith(path, ".mp4")) {
    return IsWholeMp4(file, *size);
  }
  return IsWholeAsf(file, *size);
}

}  // namespace tovira::store
