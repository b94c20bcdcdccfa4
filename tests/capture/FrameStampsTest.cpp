#include <gtest/gtest.h>

#include <ctime>
#include <opencv2/core.hpp>
#include <vector>

#include "capture/FrameStamps.h"

namespace tovira::capture {
namespace {

// A coloured ground: every pixel of a stamp box is neutral (white ground, black
// text), so a pixel that keeps this colour was not covered.
const cv::Vec3b kGround(40, 90, 160);

std::tm StampTime() {
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 10;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  return t;
}

struct Box {
  int left, top, right, bottom;  // inclusive
};

// The boxes on a 640 × 480 capture.
constexpr Box kDateBox{493, 0, 639, 21};
constexpr Box kTimeBox{540, 459, 639, 479};
constexpr Box kIdBox{0, 0, 142, 21};

bool IsNeutral(const cv::Vec3b& p) {
  return p[0] == p[1] && p[1] == p[2];
}
bool IsWhite(const cv::Vec3b& p) {
  return p == cv::Vec3b(255, 255, 255);
}

// Every pixel of the box is white or text, its corners are white, and it
// holds dark text pixels.
void ExpectStamped(const cv::Mat& frame, const Box& box) {
  int dark = 0;
  for (int y = box.top; y <= box.bottom; ++y) {
    for (int x = box.left; x <= box.right; ++x) {
      const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
      ASSERT_TRUE(IsNeutral(p)) << "not covered at (" << x << ", " << y << ")";
      dark += p[0] < 100 ? 1 : 0;
    }
  }
  for (const cv::Point corner :
       {cv::Point(box.left, box.top), cv::Point(box.right, box.top),
        cv::Point(box.left, box.bottom), cv::Point(box.right, box.bottom)}) {
    EXPECT_TRUE(IsWhite(frame.at<cv::Vec3b>(corner))) << corner;
  }
  EXPECT_GT(dark, 40) << "no text in the box at x " << box.left << ", y " << box.top;
}

// The box was not drawn: its middle keeps the ground.
void ExpectNotStamped(const cv::Mat& frame, const Box& box) {
  EXPECT_EQ(frame.at<cv::Vec3b>((box.top + box.bottom) / 2, (box.left + box.right) / 2), kGround)
      << "box at x " << box.left << ", y " << box.top;
}

TEST(StampFrameTest, DrawsTheBoxesThatAreOn) {
  struct Case {
    bool writeId;
    bool writeDate;
  };
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << "id " << c.writeId << ", date " << c.writeDate);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(kGround[0], kGround[1], kGround[2]));
    StampFrame(frame, {640, 480, c.writeId, c.writeDate, 1234}, StampTime());

    if (c.writeDate) {
      ExpectStamped(frame, kDateBox);
      ExpectStamped(frame, kTimeBox);
    } else {
      ExpectNotStamped(frame, kDateBox);
      ExpectNotStamped(frame, kTimeBox);
    }
    if (c.writeId) {
      ExpectStamped(frame, kIdBox);
    } else {
      ExpectNotStamped(frame, kIdBox);
    }
    // Between and below the boxes (a pixel clear of their anti-aliased edges)
    // the picture is untouched.
    EXPECT_EQ(frame.at<cv::Vec3b>(10, 300), kGround);
    EXPECT_EQ(frame.at<cv::Vec3b>(23, 600), kGround);
    EXPECT_EQ(frame.at<cv::Vec3b>(470, 538), kGround);
    EXPECT_EQ(frame.at<cv::Vec3b>(457, 600), kGround);
  }
}

TEST(StampFrameTest, TextShowsTheIdAndTheTime) {
  const auto stamp = [](int id, std::tm t) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(kGround[0], kGround[1], kGround[2]));
    StampFrame(frame, {640, 480, true, true, id}, t);
    return frame;
  };
  std::tm later = StampTime();
  later.tm_sec = 8;
  const cv::Mat base = stamp(1234, StampTime());
  const cv::Mat otherId = stamp(5678, StampTime());
  const cv::Mat otherSecond = stamp(1234, later);
  const cv::Rect idBox(0, 0, 143, 22);
  const cv::Rect timeBox(540, 459, 100, 21);
  const cv::Rect dateBox(493, 0, 147, 22);

  EXPECT_GT(cv::norm(base(idBox), otherId(idBox), cv::NORM_L1), 0);
  EXPECT_EQ(cv::norm(base(timeBox), otherId(timeBox), cv::NORM_L1), 0);
  EXPECT_GT(cv::norm(base(timeBox), otherSecond(timeBox), cv::NORM_L1), 0);
  EXPECT_EQ(cv::norm(base(dateBox), otherSecond(dateBox), cv::NORM_L1), 0);
}

// The boxes are placed from the capture size setting: on a smaller frame the
// right-hand boxes fall outside and are clipped, on a larger one they stay
// where the setting puts them.
TEST(StampFrameTest, PlacesBoxesByTheSettingNotTheFrame) {
  cv::Mat small(240, 320, CV_8UC3, cv::Scalar(kGround[0], kGround[1], kGround[2]));
  StampFrame(small, {640, 480, true, true, 1234}, StampTime());
  ExpectStamped(small, kIdBox);
  EXPECT_EQ(small.at<cv::Vec3b>(5, 319), kGround);
  EXPECT_EQ(small.at<cv::Vec3b>(239, 319), kGround);

  cv::Mat large(600, 800, CV_8UC3, cv::Scalar(kGround[0], kGround[1], kGround[2]));
  StampFrame(large, {640, 480, true, true, 1234}, StampTime());
  ExpectStamped(large, kDateBox);
  ExpectStamped(large, kTimeBox);
  EXPECT_EQ(large.at<cv::Vec3b>(5, 799), kGround);
  EXPECT_EQ(large.at<cv::Vec3b>(599, 799), kGround);
}

// A frame whose bytes differ from row to row, column to column and channel
// to channel.
cv::Mat DistinctFrame(int rows, int cols) {
  cv::Mat frame(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        frame.at<cv::Vec3b>(y, x)[c] = static_cast<uchar>((y * 37 + x * 11 + c * 101) % 256);
      }
    }
  }
  return frame;
}

uchar Byte(const cv::Mat& frame, int y, int x, int c) {
  return frame.at<cv::Vec3b>(y, x)[c];
}

// The filter as the band table states it, one byte at a time.
cv::Mat ReferenceDeinterlace(const cv::Mat& in) {
  cv::Mat out = in.clone();
  const auto band = [&out](int firstRow, int lastRow, int firstCol, int lastCol) {
    for (int y = firstRow; y <= lastRow; y += 2) {
      for (int x = firstCol; x <= lastCol; ++x) {
        for (int c = 0; c < 3; ++c) {
          out.at<cv::Vec3b>(y, x)[c] =
              static_cast<uchar>((Byte(out, y - 1, x, c) + Byte(out, y + 1, x, c)) >> 1);
        }
      }
    }
  };
  const int rows = out.rows;
  const int cols = out.cols;
  if (rows > 40) {
    band(21, 21 + 2 * ((rows - 41) / 2), 0, cols - 1);
  }
  if (cols > 289 && rows >= 19) {
    band(1, 17, 142, cols - 148);
  }
  if (cols > 100 && rows >= 20) {
    band(rows - 19, rows - 3, 0, cols - 101);
  }
  return out;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(DeinterlaceTest, AveragesTheBandsAndSparesTheStampBoxes) {
  const cv::Mat original = DistinctFrame(480, 640);
  cv::Mat frame = original.clone();
  Deinterlace(frame);

  const auto average = [&original](int y, int x, int c) {
    return static_cast<uchar>((Byte(original, y - 1, x, c) + Byte(original, y + 1, x, c)) >> 1);
  };
  const auto rowUnchanged = [&](int y, int firstCol, int lastCol) {
    const cv::Range cols(firstCol, lastCol + 1);
    return SameBytes(frame.row(y).colRange(cols), original.row(y).colRange(cols));
  };
  EXPECT_TRUE(rowUnchanged(0, 0, 639));
  EXPECT_TRUE(rowUnchanged(19, 0, 639));
  EXPECT_TRUE(rowUnchanged(20, 0, 639));
  EXPECT_TRUE(rowUnchanged(479, 0, 639));
  // The ID and date boxes in the top band, the time box in the bottom band.
  EXPECT_TRUE(rowUnchanged(1, 0, 141));
  EXPECT_TRUE(rowUnchanged(17, 493, 639));
  for (int y = 461; y <= 477; y += 2) {
    EXPECT_TRUE(rowUnchanged(y, 540, 639)) << y;
  }
  for (const cv::Point p : {cv::Point(0, 21), cv::Point(639, 459), cv::Point(142, 1),
                            cv::Point(492, 17), cv::Point(0, 461), cv::Point(539, 477)}) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(Byte(frame, p.y, p.x, c), average(p.y, p.x, c)) << p << " channel " << c;
    }
  }
  EXPECT_NE(Byte(frame, 21, 0, 0), Byte(original, 21, 0, 0));
}

// With an odd number of rows the bottom band's first row lies under the
// middle band's last: it must average the row already filtered.
TEST(DeinterlaceTest, FiltersTheMiddleBandBeforeTheBottomBand) {
  const cv::Mat original = DistinctFrame(481, 640);
  cv::Mat frame = original.clone();
  Deinterlace(frame);
  const uchar middle =
      static_cast<uchar>((Byte(original, 460, 0, 0) + Byte(original, 462, 0, 0)) >> 1);
  EXPECT_EQ(Byte(frame, 461, 0, 0), middle);
  EXPECT_EQ(Byte(frame, 462, 0, 0), static_cast<uchar>((middle + Byte(original, 463, 0, 0)) >> 1));
  EXPECT_TRUE(SameBytes(frame, ReferenceDeinterlace(original)));
}

TEST(DeinterlaceTest, SkipsTheBandsASmallFrameHasNoRoomFor) {
  struct Case {
    int rows;
    int cols;
  };
  for (const Case c : {Case{480, 640}, Case{40, 640}, Case{41, 640}, Case{42, 640}, Case{480, 100},
                       Case{480, 101}, Case{480, 289}, Case{480, 290}, Case{20, 640}, Case{19, 640},
                       Case{10, 640}, Case{1, 1}, Case{35, 7}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    const cv::Mat original = DistinctFrame(c.rows, c.cols);
    cv::Mat frame = original.clone();
    Deinterlace(frame);
    EXPECT_TRUE(SameBytes(frame, ReferenceDeinterlace(original)));
  }
  // The top and bottom bands need 19 and 20 rows; a shorter frame is left alone.
  const cv::Mat tiny = DistinctFrame(10, 640);
  cv::Mat frame = tiny.clone();
  Deinterlace(frame);
  EXPECT_TRUE(SameBytes(frame, tiny));
}

// The filter follows the frame's row stride: on a part of a wider picture it
// changes that part only.
TEST(DeinterlaceTest, WorksOnAPartOfAWiderPicture) {
  const cv::Mat wide = DistinctFrame(480, 700);
  cv::Mat picture = wide.clone();
  cv::Mat part = picture(cv::Rect(30, 0, 640, 480));
  Deinterlace(part);
  EXPECT_TRUE(SameBytes(part, ReferenceDeinterlace(wide(cv::Rect(30, 0, 640, 480)))));
  EXPECT_TRUE(SameBytes(picture.colRange(0, 30), wide.colRange(0, 30)));
  EXPECT_TRUE(SameBytes(picture.colRange(670, 700), wide.colRange(670, 700)));
}

// The one-pass copy for the window gives what a copy deinterlaced in place
// gives, whatever the size (odd row counts make the bottom band read rows the
// middle band changed) and whatever the destination's row stride.
TEST(DeinterlaceTest, OnePassCopyEqualsCopyThenDeinterlace) {
  const std::pair<int, int> sizes[] = {{480, 640}, {481, 641}, {41, 290}, {31, 300},
                                       {20, 101}, {19, 100}, {3, 5}};
  for (const auto& [rows, cols] : sizes) {
    const cv::Mat source = DistinctFrame(rows, cols);
    cv::Mat expected = source.clone();
    Deinterlace(expected);
    // A destination with padding at the end of each row, like a QImage's.
    cv::Mat padded(rows, cols + 3, CV_8UC3, cv::Scalar(7, 7, 7));
    cv::Mat destination = padded.colRange(0, cols);
    DeinterlacedCopy(source, destination);
    EXPECT_TRUE(SameBytes(destination, expected)) << rows << " x " << cols;
  }
}

TEST(StillDueTest, KeepsStillsMoreThanASecondApart) {
  struct Case {
    std::vector<std::int64_t> requestsMs;  // elapsed times of the requests
    int stills;
  };
  const Case cases[] = {
      {{500}, 0},   // the first second of a run
      {{1000}, 0},  // exactly a second is not more than one
      {{1001}, 1},
      {{999, 1001}, 1},
      {{1500, 2100}, 1},        // 600 ms apart
      {{1500, 2700}, 2},        // 1.2 s apart
      {{1500, 2100, 2600}, 2},  // a dropped request does not restart the second
  };
  for (const Case& c : cases) {
    std::int64_t lastStillMs = 0;
    int stills = 0;
    for (const std::int64_t t : c.requestsMs) {
      if (StillDue(t, lastStillMs)) {
        ++stills;
        lastStillMs = t;
      }
    }
    EXPECT_EQ(stills, c.stills) << "first request at " << c.requestsMs.front();
  }
}

}  // namespace
}  // namespace tovira::capture
