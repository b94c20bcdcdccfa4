// Recordings cut off by a crash: a real one (the recording process killed
// before the movie was closed) is found by its header, repaired into a movie
// that plays with its length, and damaged or foreign files are reported
// without harm to them.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture/MovieReader.h"
#include "capture/MovieRepair.h"
#include "store/MediaNames.h"
#include "tests/capture/CutOffMovie.h"
#include "tests/store/TempDir.h"

namespace tovira::capture {
namespace {

namespace fs = std::filesystem;

// Frames recorded before the kill; those still in the writer's buffers are lost.
constexpr int kRecordedFrames = 150;
constexpr int kFewestSurvivors = 100;
// The muxer starts every payload's time this far on (ms).
constexpr std::uint32_t kAsfPreroll = 3100;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ffprobe's answer, one line per item, or "" when ffprobe is missing.
std::string Ffprobe(const std::string& path, const std::string& what) {
  const std::string command =
      "ffprobe -v error -select_streams v:0 " + what + " -of csv=p=0 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    out += line;
  }
  pclose(pipe);
  return out;
}

using test::HaveFfprobe;

double FfprobeSeconds(const std::string& path) {
  const std::string text = Ffprobe(path, "-show_entries format=duration");
  return text.empty() || text[0] == 'N' ? -1.0 : std::atof(text.c_str());
}

struct Packet {
  std::int64_t pts = 0;
  std::uint32_t size = 0;
  std::int64_t pos = 0;  // where the piece of the file that holds its start begins
};

std::vector<Packet> FfprobePackets(const std::string& path) {
  std::vector<Packet> packets;
  std::istringstream lines(Ffprobe(path, "-show_entries packet=pts,size,pos"));
  std::string line;
  while (std::getline(lines, line)) {
    Packet packet;
    if (std::sscanf(line.c_str(), "%ld,%u,%ld", &packet.pts, &packet.size, &packet.pos) == 3) {
      packets.push_back(packet);
    }
  }
  return packets;
}

std::vector<int> Ascending(int count) {
  std::vector<int> indices(static_cast<std::size_t>(count));
  std::iota(indices.begin(), indices.end(), 0);
  return indices;
}

// How far the lower quarter of a frame read back is from the frame that was
// recorded (mean absolute difference per channel): a frame cut short and
// decoded anyway is far off there, where its data would have come last.
double LowerQuarterDifference(const cv::Mat& read, int index) {
  const test::MovingScene scene(test::kCutOffSize.width, test::kCutOffSize.height);
  const cv::Mat recorded = test::CutOffFrame(scene, index);
  const cv::Rect lower(0, recorded.rows * 3 / 4, recorded.cols, recorded.rows / 4);
  cv::Mat difference;
  cv::absdiff(read(lower), recorded(lower), difference);
  const cv::Scalar mean = cv::mean(difference);
  return (mean[0] + mean[1] + mean[2]) / 3;
}

// A recording killed while it was written, and the same recording closed
// properly; made once for all the tests here.
class MovieRepairTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = std::make_unique<test::TempDir>();
    cutOff_ = shared_->path() + "/cut-off.wmv";
    complete_ = shared_->path() + "/complete.wmv";
    ASSERT_TRUE(test::RecordAndKill(cutOff_, kRecordedFrames));
    test::RecordComplete(complete_, 30);
  }
  static void TearDownTestSuite() { shared_.reset(); }

  // `bytes` as a temporary recording in this test's own folder.
  std::string Place(const std::string& bytes) const {
    const std::string path = dir.path() + "/0000123421240310090507.wmv";
    WriteBytes(path, bytes);
    return path;
  }
  std::string Copy(const std::string& source) const { return Place(ReadBytes(source)); }

  // Repairs `path` and checks that what it did is whole: a repaired movie
  // plays its frames from the first on, a failed repair left the file as it
  // was; no in-progress file stays either way.
  RepairOutcome RepairAndCheck(const std::string& path, const std::string& label) {
    const std::string before = ReadBytes(path);
    const RepairOutcome outcome = RepairMovie(path);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{fs::path(path).filename().string()})
        << label;
    if (outcome.result == RepairResult::kRepaired) {
      EXPECT_GT(outcome.frames, 0) << label;
      EXPECT_EQ(CheckMovie(path).condition, MovieCondition::kComplete) << label;
      // Frames left out of a damaged stretch leave their time: the length
      // may count more frames than the movie holds, never fewer.
      EXPECT_GE(MovieReader(path).frameCount(), outcome.frames) << label;
    } else {
      EXPECT_FALSE(outcome.why.empty()) << label;
      EXPECT_TRUE(ReadBytes(path) == before) << label << ": the file was changed";
    }
    return outcome;
  }

  static std::unique_ptr<test::TempDir> shared_;
  static std::string cutOff_;
  static std::string complete_;
  test::TempDir dir;
};

std::unique_ptr<test::TempDir> MovieRepairTest::shared_;
std::string MovieRepairTest::cutOff_;
std::string MovieRepairTest::complete_;

TEST_F(MovieRepairTest, ARecordingCutOffByAKillIsFoundAndRepairedIntoAMovieThatPlaysWithItsLength) {
  const std::string path = Copy(cutOff_);
  // As the crash left it: the frames are there, but no reader finds them.
  EXPECT_EQ(CheckMovie(path).condition, MovieCondition::kCutOff);
  EXPECT_EQ(MovieReader(path).frameCount(), 0);

  const RepairOutcome outcome = RepairAndCheck(path, "cut off");
  ASSERT_EQ(outcome.result, RepairResult::kRepaired) << outcome.why;
  EXPECT_GE(outcome.frames, kFewestSurvivors);
  EXPECT_LE(outcome.frames, kRecordedFrames);
  // Every frame that reached the disk, in order, none twice, the last one whole.
  const std::vector<cv::Mat> frames = test::ReadMovieFrames(path);
  std::vector<int> indices;
  for (const cv::Mat& frame : frames) {
    indices.push_back(test::CutOffIndex(frame));
  }
  EXPECT_EQ(indices, Ascending(outcome.frames));
  ASSERT_FALSE(frames.empty());
  EXPECT_LT(LowerQuarterDifference(frames.back(), outcome.frames - 1), 9.0);

  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  if (HaveFfprobe()) {
    EXPECT_NEAR(FfprobeSeconds(path), outcome.frames / double(test::kCutOffFps), 0.04);
    EXPECT_EQ(FfprobePackets(path).size(), static_cast<std::size_t>(outcome.frames));
  }
  // A second look finds nothing more to do.
  EXPECT_EQ(RepairMovie(path).result, RepairResult::kNotNeeded);
}

// An MP4 recording cut off by a kill keeps its whole fragments (a second
// each) but lacks the index that closing it writes: it is found, and the
// repair gives a complete movie of every frame of those fragments, in order.
TEST_F(MovieRepairTest, AnMp4CutOffByAKillIsFoundAndRepairedWithItsWholeSeconds) {
  const std::string recorded = dir.path() + "/recorded.mp4";
  ASSERT_TRUE(test::RecordAndKill(recorded, kRecordedFrames));
  const std::string path = dir.path() + "/0000123421240310090507.mp4";
  fs::rename(recorded, path);
  EXPECT_EQ(CheckMovie(path).condition, MovieCondition::kCutOff);

  const RepairOutcome outcome = RepairAndCheck(path, "mp4 cut off");
  ASSERT_EQ(outcome.result, RepairResult::kRepaired) << outcome.why;
  EXPECT_GE(outcome.frames, test::kCutOffFps);  // at least the first second
  EXPECT_LE(outcome.frames, kRecordedFrames);
  EXPECT_EQ(test::CutOffIndices(path), Ascending(outcome.frames));
  if (HaveFfprobe()) {
    EXPECT_NEAR(FfprobeSeconds(path), outcome.frames / double(test::kCutOffFps), 0.04);
  }
  EXPECT_EQ(RepairMovie(path).result, RepairResult::kNotNeeded);

  // Closed as the station closes it, an MP4 is complete.
  const std::string complete = dir.path() + "/complete.mp4";
  test::RecordComplete(complete, 30);
  EXPECT_EQ(CheckMovie(complete).condition, MovieCondition::kComplete);
  fs::remove(complete);
}

TEST_F(MovieRepairTest, ACompleteMovieIsLeftAsItWas) {
  const std::string path = Copy(complete_);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string bytes = ReadBytes(path);

  EXPECT_EQ(CheckMovie(path).condition, MovieCondition::kComplete);
  EXPECT_EQ(RepairMovie(path).result, RepairResult::kNotNeeded);

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(ReadBytes(path) == bytes);
  EXPECT_EQ(FolderNames(dir.path()).size(), 1u);
}

TEST_F(MovieRepairTest,
       DamagedCutsAndForeignFilesAreRepairedAsFarAsTheyGoOrReportedNeverCrashedOn) {
  const std::string whole = ReadBytes(cutOff_);
  const std::vector<Packet> packets =
      HaveFfprobe() ? FfprobePackets(cutOff_) : std::vector<Packet>{};
  // Where the frames begin: the header ends a few hundred bytes in.
  std::size_t headerEnd = 0;
  {
    const std::string text =
        HaveFfprobe() ? Ffprobe(cutOff_, "-show_entries packet=pos -read_intervals %+#1") : "";
    headerEnd = text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, 10);
  }
  std::mt19937 random(11);
  const auto noise = [&random](std::size_t count) {
    std::string bytes(count, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random());
    }
    return bytes;
  };
  const auto overwritten = [&](std::size_t at, const std::string& with) {
    std::string bytes = whole;
    bytes.replace(at, std::min(with.size(), bytes.size() - at), with);
    return bytes;
  };

  enum class Expect { kRepairedPrefix, kRepairedSomehow, kFailed, kEither };
  struct Case {
    std::string name;
    std::string bytes;
    Expect expect;
    int fewest = 0;              // frames a repaired prefix holds at least…
    int most = kRecordedFrames;  // …and at most
  };
  std::vector<Case> cases = {
      {"an empty file", "", Expect::kFailed},
      {"a text file", "not a movie at all\n", Expect::kFailed},
      {"noise", noise(100'000), Expect::kFailed},
      {"cut inside the header", whole.substr(0, 200), Expect::kFailed},
      {"cut a third in", whole.substr(0, whole.size() / 3), Expect::kRepairedPrefix},
      {"cut 1500 bytes before the end", whole.substr(0, whole.size() - 1500),
       Expect::kRepairedPrefix},
      {"the last byte missing", whole.substr(0, whole.size() - 1), Expect::kRepairedPrefix},
      {"noise in the middle", overwritten(whole.size() / 2, noise(8'000)),
       Expect::kRepairedSomehow},
      {"zeroes over the second half",
       overwritten(whole.size() / 2, std::string(whole.size() / 2, '\0')),
       Expect::kRepairedSomehow},
      {"noise after the header", overwritten(headerEnd > 0 ? headerEnd : 1024, noise(whole.size())),
       Expect::kEither},
  };
  // Cuts through a frame, a little into the piece of the file where it begins.
  for (const std::size_t k : {packets.size() / 3, packets.size() * 2 / 3, packets.size() - 1}) {
    if (k == 0 || k >= packets.size()) {
      continue;
    }
    const auto at = static_cast<std::size_t>(packets[k].pos) + 1600;
    cases.push_back({"cut through frame " + std::to_string(k), whole.substr(0, at),
                     Expect::kRepairedPrefix, static_cast<int>(k) - 1, static_cast<int>(k) + 1});
  }
  if (headerEnd > 0) {
    cases.push_back({"the header alone", whole.substr(0, headerEnd), Expect::kFailed});
    cases.push_back(
        {"cut inside the first frame", whole.substr(0, headerEnd + 700), Expect::kFailed});
  }
  // Every offset at which a cut leaves the header whole, in big steps.
  for (std::size_t at = std::max<std::size_t>(headerEnd, 1024); at < whole.size(); at += 97'003) {
    cases.push_back({"cut at " + std::to_string(at), whole.substr(0, at), Expect::kEither});
  }

  for (const Case& c : cases) {
    const std::string path = Place(c.bytes);
    const RepairOutcome outcome = RepairAndCheck(path, c.name);
    switch (c.expect) {
      case Expect::kFailed:
        EXPECT_EQ(outcome.result, RepairResult::kFailed) << c.name;
        EXPECT_NE(CheckMovie(path).condition, MovieCondition::kComplete) << c.name;
        break;
      case Expect::kRepairedPrefix: {
        ASSERT_EQ(outcome.result, RepairResult::kRepaired) << c.name << ": " << outcome.why;
        const std::vector<cv::Mat> frames = test::ReadMovieFrames(path);
        std::vector<int> indices;
        for (const cv::Mat& frame : frames) {
          indices.push_back(test::CutOffIndex(frame));
        }
        EXPECT_EQ(indices, Ascending(outcome.frames)) << c.name;
        EXPECT_EQ(MovieReader(path).frameCount(), outcome.frames) << c.name;
        EXPECT_GE(outcome.frames, c.fewest) << c.name;
        EXPECT_LE(outcome.frames, c.most) << c.name;
        // The frame the cut went through is given up, not kept broken.
        ASSERT_FALSE(frames.empty()) << c.name;
        EXPECT_LT(LowerQuarterDifference(frames.back(), outcome.frames - 1), 9.0) << c.name;
        break;
      }
      case Expect::kRepairedSomehow:
        EXPECT_EQ(outcome.result, RepairResult::kRepaired) << c.name << ": " << outcome.why;
        break;
      case Expect::kEither:
        break;
    }
    fs::remove(path);
  }
}

// Overwrites the time of frame `index` (its pts in ms) wherever the file
// carries it: each piece of the frame repeats its size and time after a
// byte 8. False when the file holds no such piece.
bool SetFrameTime(std::string& bytes, const Packet& packet, std::uint32_t newTime) {
  const auto le32 = [](std::uint32_t value) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) {
      text[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return text;
  };
  const std::string piece =
      "\x08" + le32(packet.size) + le32(static_cast<std::uint32_t>(packet.pts) + kAsfPreroll);
  bool found = false;
  for (std::size_t at = bytes.find(piece); at != std::string::npos;
       at = bytes.find(piece, at + 1)) {
    bytes.replace(at + 5, 4, le32(newTime + kAsfPreroll));
    found = true;
  }
  return found;
}

TEST_F(MovieRepairTest, FramesWithDamagedTimesKeepTheirPlaceAndAGapOfDroppedFramesStays) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  const std::vector<Packet> packets = FfprobePackets(cutOff_);
  ASSERT_GE(packets.size(), static_cast<std::size_t>(kFewestSurvivors));
  // Frames from 80 on come two seconds later, as after frames the recording
  // dropped while the disk stalled.
  constexpr std::size_t kGapBefore = 80;
  constexpr std::int64_t kGapMs = 2000;
  std::vector<std::int64_t> due;
  for (std::size_t k = 0; k < packets.size(); ++k) {
    due.push_back(packets[k].pts + (k >= kGapBefore ? kGapMs : 0));
  }
  std::string bytes = ReadBytes(cutOff_);
  for (std::size_t k = packets.size(); k-- > kGapBefore;) {
    ASSERT_TRUE(SetFrameTime(bytes, packets[k], static_cast<std::uint32_t>(due[k])))
        << "frame " << k << " not found in the file";
  }
  struct Damage {
    int first, last;
    std::uint32_t time;  // ms
  };
  const Damage damages[] = {
      {20, 29, 0xF0000000u},                                            // far in the future
      {40, 44, static_cast<std::uint32_t>(packets[5].pts)},             // back in time
      {60, 60, static_cast<std::uint32_t>(packets[59].pts)},            // the time before again
      {70, 70, static_cast<std::uint32_t>(packets[70].pts + 600'000)},  // ten minutes on
  };
  for (const Damage& damage : damages) {
    for (int k = damage.first; k <= damage.last; ++k) {
      ASSERT_TRUE(SetFrameTime(bytes, packets[static_cast<std::size_t>(k)], damage.time))
          << "frame " << k << " not found in the file";
    }
  }
  const std::string intact = Copy(cutOff_);
  const int intactFrames = RepairMovie(intact).frames;
  fs::remove(intact);

  const std::string path = Place(bytes);
  const RepairOutcome outcome = RepairAndCheck(path, "damaged times");
  ASSERT_EQ(outcome.result, RepairResult::kRepaired) << outcome.why;
  EXPECT_EQ(outcome.frames, intactFrames);
  EXPECT_EQ(test::CutOffIndices(path), Ascending(outcome.frames));
  // Each frame at the time it was recorded at, the damaged ones a frame's
  // time after the one before them; the gap is kept.
  const std::vector<Packet> repaired = FfprobePackets(path);
  ASSERT_EQ(repaired.size(), static_cast<std::size_t>(outcome.frames));
  for (std::size_t k = 0; k < repaired.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(repaired[k].pts), static_cast<double>(due[k]), 2.0)
        << "frame " << k;
  }
  EXPECT_NEAR(FfprobeSeconds(path), outcome.frames / double(test::kCutOffFps) + kGapMs / 1000.0,
              0.04);
}

// While it lives, a write that would make a file larger than `bytes` fails
// (EFBIG) as on a full disk.
class FullDisk final {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(MovieRepairTest, ARepairThatCannotBeWrittenLeavesTheRecordingAsItWasAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> obstruct;
    std::string said;  // part of the reason given
  };
  const Case cases[] = {
      {"a file under the repair's own name",
       [](const std::string& path) { WriteBytes(store::InProgressPath(path), "someone's"); },
       "File exists"},
      {"a link under the repair's own name",
       [](const std::string& path) {
         fs::create_symlink(fs::path(path).parent_path() / "elsewhere",
                            store::InProgressPath(path));
       },
       "File exists"},
  };
  for (const Case& c : cases) {
    test::TempDir folder;
    const std::string path = folder.path() + "/0000123421240310090507.wmv";
    WriteBytes(path, ReadBytes(cutOff_));
    c.obstruct(path);
    const std::string inTheWay = ReadBytes(store::InProgressPath(path));
    const RepairOutcome outcome = RepairMovie(path);
    EXPECT_EQ(outcome.result, RepairResult::kFailed) << c.name;
    EXPECT_NE(outcome.why.find(c.said), std::string::npos) << c.name << ": " << outcome.why;
    EXPECT_TRUE(ReadBytes(path) == ReadBytes(cutOff_)) << c.name;
    EXPECT_EQ(ReadBytes(store::InProgressPath(path)), inTheWay) << c.name;
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path() / "elsewhere")) << c.name;
  }

  // A disk that fills during the repair.
  const std::string path = Copy(cutOff_);
  RepairOutcome outcome;
  {
    const FullDisk full(fs::file_size(path) / 2);
    outcome = RepairAndCheck(path, "a full disk");
  }
  EXPECT_EQ(outcome.result, RepairResult::kFailed);
  EXPECT_NE(outcome.why.find("too large"), std::string::npos) << outcome.why;
}

}  // namespace
}  // namespace tovira::capture
