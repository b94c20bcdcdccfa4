// A medium is whole when its structure runs to its end: every shorter copy
// of a whole file (cut short by a full disk or a pulled cable) is not.

#include "store/WholeMedia.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

std::string Segment(unsigned char marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         payload;
}

// A still's layout: start, a header segment, a scan whose coded data hold a
// stuffed 0xFF00 and a restart marker, the end marker.
std::string SmallJpeg() {
  std::string jpeg = "\xFF\xD8";
  jpeg += Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  jpeg += Segment(0xDB, std::string(65, '\x10'));
  jpeg += Segment(0xDA, std::string("\1\1\0\0\x3F\0", 6));
  jpeg += std::string("\x12\x34\xFF\x00\x56\xFF\xD0\x78\x9A", 9);
  jpeg += "\xFF\xD9";
  return jpeg;
}

std::string LittleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

std::string AsfObject(unsigned char first, const std::string& payload) {
  std::string guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
  guid[0] = static_cast<char>(first);
  return guid + LittleEndian(payload.size() + 24, 8) + payload;
}

// A header object holding the File Properties object, which states `fileSize`.
std::string AsfHeader(std::uint64_t fileSize) {
  std::string properties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
  properties += LittleEndian(24 + 16 + 8 + 8, 8) + std::string(16, 'f') + LittleEndian(fileSize, 8) +
                std::string(8, 'p');
  return AsfObject(0x30, LittleEndian(1, 4) + std::string(2, '\0') + properties);
}

// A movie's layout: the header object, the data object, an index object.
std::string SmallAsf() {
  const std::string rest = AsfObject(0x36, std::string(100, 'd')) + AsfObject(0x90, std::string(16, 'i'));
  return AsfHeader(AsfHeader(0).size() + rest.size()) + rest;
}

std::string BigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

std::string Mp4Box(const char* type, const std::string& payload) {
  return BigEndian(payload.size() + 8, 4) + type + payload;
}

// A box whose size is given in 64 bits after its type.
std::string LargeMp4Box(const char* type, const std::string& payload) {
  return BigEndian(1, 4) + type + BigEndian(payload.size() + 16, 8) + payload;
}

// A fragmented movie's layout: its type, an empty movie box and two
// fragments of a second each (one with a 64-bit size)…
std::string Mp4Fragments() {
  return Mp4Box("ftyp", std::string("isom\0\0\2\0isomiso6", 16)) +
         Mp4Box("moov", Mp4Box("mvhd", std::string(100, 'h'))) +
         Mp4Box("moof", std::string(40, 'f')) + Mp4Box("mdat", std::string(300, 'd')) +
         Mp4Box("moof", std::string(40, 'f')) + LargeMp4Box("mdat", std::string(200, 'd'));
}

// …and the index its writer adds last, when the movie is completed.
std::string SmallMp4() {
  return Mp4Fragments() +
         Mp4Box("mfra", Mp4Box("tfra", std::string(30, 'r')) + Mp4Box("mfro", std::string(8, 'o')));
}

std::string SmallAvi() {
  const std::string list = "AVI " + std::string(21, 'a');  // odd: one byte of padding follows
  return "RIFF" + LittleEndian(list.size(), 4) + list + std::string(1, '\0');
}

TEST(WholeMedia, AWholeFileIsWholeAndEveryShorterCopyIsNot) {
  struct Case {
    const char* name;
    std::string bytes;
    bool (*whole)(const std::string&);
  };
  const Case cases[] = {
      {"still.jpg", SmallJpeg(), IsWholeJpeg},
      {"movie.wmv", SmallAsf(), IsWholeMovieContainer},
      {"movie.avi", SmallAvi(), IsWholeMovieContainer},
      {"movie.mp4", SmallMp4(), IsWholeMovieContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.path() + "/" + c.name;
    dir.WriteFile(c.name, c.bytes);
    EXPECT_TRUE(c.whole(path));
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      dir.WriteFile(c.name, c.bytes.substr(0, length));
      EXPECT_FALSE(c.whole(path)) << "cut to " << length << " of " << c.bytes.size();
    }
  }
}

TEST(WholeMedia, AMovieWhoseSizesWereNeverFilledInIsNotWhole) {
  test::TempDir dir;
  // A recording cut off before its end: the data object still says "empty".
  const std::string data = AsfObject(0x36, "").substr(0, 16) + LittleEndian(0, 8) + std::string(100, 'd');
  dir.WriteFile("movie.wmv", AsfHeader(0) + data);
  EXPECT_FALSE(IsWholeMovieContainer(dir.path() + "/movie.wmv"));
  // Complete objects, but the header never got the file's size.
  dir.WriteFile("movie.wmv", AsfHeader(0) + AsfObject(0x36, std::string(100, 'd')));
  EXPECT_FALSE(IsWholeMovieContainer(dir.path() + "/movie.wmv"));
  // A file that is not a movie at all.
  dir.WriteFile("other.wmv", std::string(200, 'x'));
  EXPECT_FALSE(IsWholeMovieContainer(dir.path() + "/other.wmv"));
  // A fragmented movie whose fragments all arrived but that was never
  // completed, or whose boxes give sizes that cannot be.
  const std::string fragments = Mp4Fragments();
  const std::string mp4Cases[] = {
      fragments,
      fragments + Mp4Box("free", ""),
      fragments + Mp4Box("mfra", "") + std::string(3, '\0'),
      fragments + BigEndian(0, 4) + "mdat" + std::string(64, 'd'),  // to the end, but no index
      fragments + BigEndian(4, 4) + "mfra",                         // smaller than its header
      fragments + BigEndian(1, 4) + "mfra" + BigEndian(~0ULL, 8),   // beyond any file
      fragments + BigEndian(1, 4) + "mfra" + BigEndian(8, 8),
  };
  for (const std::string& bytes : mp4Cases) {
    dir.WriteFile("movie.mp4", bytes);
    EXPECT_FALSE(IsWholeMovieContainer(dir.path() + "/movie.mp4")) << bytes.size() << " bytes";
  }
  // The index may run to the file's end without a size.
  dir.WriteFile("movie.mp4", fragments + BigEndian(0, 4) + "mfra" + std::string(20, 'r'));
  EXPECT_TRUE(IsWholeMovieContainer(dir.path() + "/movie.mp4"));
  // A still with what a camera adds after its end marker is still whole.
  dir.WriteFile("still.jpg", SmallJpeg() + "trailer");
  EXPECT_TRUE(IsWholeJpeg(dir.path() + "/still.jpg"));
  EXPECT_FALSE(IsWholeJpeg(dir.path() + "/missing.jpg"));
}

}  // namespace
}  // namespace tovira::store
