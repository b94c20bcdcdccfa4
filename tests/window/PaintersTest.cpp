// The counters, the current-ID display and the seek bar, read back
// from their canvases.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "resources/Resources.h"
#include "window/Painters.h"

namespace {

using namespace tovira::window;
using tovira::resources::GlyphSheet;

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kMagenta = 0xFFFF00FFu;

QImage Canvas(QSize size, QRgb colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The sheet's small glyph cell of a character as a counter draws it.
QImage SmallCell(char c) {
  const int x = c >= '0' && c <= '9' ? 10 * (c - '0') : 120;
  return GlyphSheet().copy(x, 46, 10, 20);
}

// ---------------------------------------------------------------------------
// Counters

struct CounterCase {
  int value;
  std::string glyphs;
};

class CounterTest : public testing::TestWithParam<CounterCase> {};

TEST_P(CounterTest, ShowsEightSmallGlyphsWithLeadingZeros) {
  const CounterCase& c = GetParam();
  QImage canvas = Canvas(QSize(82, 20), kMagenta);
  DrawCounter(canvas, c.value);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(canvas.copy(10 * i, 0, 10, 20), SmallCell(c.glyphs[static_cast<std::size_t>(i)]))
        << "position " << i;
  }
  // The two columns right of the eight cells keep what they had.
  EXPECT_EQ(canvas.pixel(80, 5), kMagenta);
  EXPECT_EQ(canvas.pixel(81, 19), kMagenta);
}

INSTANTIATE_TEST_SUITE_P(Values, CounterTest,
                         testing::Values(CounterCase{1234, "00001234"}, CounterCase{0, "00000000"},
                                         CounterCase{99999999, "99999999"},
                                         CounterCase{10203040, "10203040"}));

TEST(CounterTest, NegativeValueLeavesTheCanvasAsItWas) {
  QImage canvas = Canvas(QSize(82, 20), kMagenta);
  const QImage before = canvas;
  DrawCounter(canvas, -1);
  EXPECT_EQ(canvas, before);
}

// What a counter's canvas must hold, built from the glyph sheet alone: "" the
// magenta it started with, "white" its (0, 0, 79, 20) cleared, otherwise the
// sheet's small cells of the eight characters at x = 10·i.
QImage ExpectedCounter(const std::string& shows) {
  QImage expected = Canvas(QSize(82, 20), kMagenta);
  QPainter painter(&expected);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  if (shows == "white") {
    painter.fillRect(QRect(0, 0, 79, 20), QColor(kWhite));
  } else if (!shows.empty()) {
    for (int i = 0; i < 8; ++i) {
      painter.drawImage(10 * i, 0, SmallCell(shows[static_cast<std::size_t>(i)]));
    }
  }
  return expected;
}

TEST(CountersTest, EachCounterShowsItsOwnValueFromTheGlyphSheet) {
  struct Case {
    int total, match, date, screenMode;
    std::string totalShows, matchShows, dateShows;
  };
  const Case cases[] = {
      {1234, 56, 7, 0, "00001234", "00000056", "00000007"},
      {98765432, 10, 3, 1, "98765432", "00000010", "00000003"},
      // A date count of 0 or more is drawn in the four view too.
      {0, 99999999, 0, 2, "00000000", "99999999", "00000000"},
      {5, -1, -1, 1, "00000005", "", ""},
      {-1, 42, -1, 2, "", "00000042", "white"},
      {3, 2, -1, 3, "00000003", "00000002", ""},
  };
  for (const Case& c : cases) {
    QImage total = Canvas(QSize(82, 20), kMagenta);
    QImage match = total;
    QImage date = total;
    DrawCounters(total, match, date, c.total, c.match, c.date, c.screenMode);
    EXPECT_EQ(total, ExpectedCounter(c.totalShows)) << "total " << c.total;
    EXPECT_EQ(match, ExpectedCounter(c.matchShows)) << "match " << c.match;
    EXPECT_EQ(date, ExpectedCounter(c.dateShows)) << "date " << c.date << " mode " << c.screenMode;
  }
}

struct DateCounterCase {
  int screenMode;
  bool cleared;
};

class NegativeDateCountTest : public testing::TestWithParam<DateCounterCase> {};

TEST_P(NegativeDateCountTest, ClearsTheDateCounterOnlyInTheFourView) {
  const DateCounterCase& c = GetParam();
  QImage total = Canvas(QSize(82, 20), kMagenta);
  QImage match = total;
  QImage date = total;
  DrawCounters(total, match, date, -1, -1, -1, c.screenMode);
  EXPECT_EQ(total, Canvas(QSize(82, 20), kMagenta));
  EXPECT_EQ(match, Canvas(QSize(82, 20), kMagenta));
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 82; ++x) {
      const bool inClear = c.cleared && x < 79;
      ASSERT_EQ(date.pixel(x, y), inClear ? kWhite : kMagenta) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NegativeDateCountTest,
                         testing::Values(DateCounterCase{0, false}, DateCounterCase{1, false},
                                         DateCounterCase{2, true}, DateCounterCase{3, false}));

// ---------------------------------------------------------------------------
// ID display

// The display's glyph of a digit, or of the blank cell: read one pixel right
// of and below the sheet's small cell.
QImage IdGlyph(int g) {
  return GlyphSheet().copy(g + 1, 47, 10, 20);
}
constexpr int kBlank = 130;

struct IdCase {
  int id;
  int glyphX[8];  // sheet x of each position's glyph
};

class IdDisplayTest : public testing::TestWithParam<IdCase> {};

TEST_P(IdDisplayTest, ShowsTheIdRightAlignedWithLeadingZerosBlank) {
  const IdCase& c = GetParam();
  QImage canvas = Canvas(QSize(83, 22), kWhite);
  DrawIdDisplay(canvas, c.id);
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(canvas.copy(10 * p, 0, 10, 20), IdGlyph(c.glyphX[p])) << "position " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, IdDisplayTest,
    testing::Values(IdCase{1234, {kBlank, kBlank, kBlank, kBlank, 10, 20, 30, 40}},
                    IdCase{0, {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, 0}},
                    IdCase{10000000, {10, 0, 0, 0, 0, 0, 0, 0}},
                    IdCase{90000000, {90, 0, 0, 0, 0, 0, 0, 0}},
                    IdCase{1002, {kBlank, kBlank, kBlank, kBlank, 10, 0, 0, 20}}));

TEST(IdDisplayTest, BlankPositionsAreWhite) {
  QImage canvas = Canvas(QSize(83, 22), kWhite);
  DrawIdDisplay(canvas, 1234);
  EXPECT_EQ(canvas.copy(0, 0, 40, 20), Canvas(QSize(40, 20), kWhite));
  // The digits themselves put ink on the display.
  int dark = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 40; x < 80; ++x) {
      dark += qGray(canvas.pixel(x, y)) < 100 ? 1 : 0;
    }
  }
  EXPECT_GT(dark, 40);
}

TEST(IdDisplayTest, WhitensItsGroundAndAndsTheGlyphsOntoIt) {
  QImage canvas = Canvas(QSize(83, 22), kMagenta);
  DrawIdDisplay(canvas, 8);
  // Inside (1, 1, 80, 19): white ground ANDed with the glyph.
  const QImage eight = IdGlyph(80);
  for (int y = 1; y < 20; ++y) {
    for (int x = 70; x < 80; ++x) {
      ASSERT_EQ(canvas.pixel(x, y), eight.pixel(x - 70, y)) << x << "," << y;
    }
  }
  // Row 0 and column 0 lie outside the ground: the glyph ANDs onto magenta.
  EXPECT_EQ(canvas.pixel(75, 0), (kMagenta & eight.pixel(5, 0)) | 0xFF000000u);
  EXPECT_EQ(canvas.pixel(0, 10), kMagenta);  // blank glyph ANDed: unchanged
  // Right of and below the ground nothing is drawn.
  EXPECT_EQ(canvas.pixel(81, 10), kMagenta);
  EXPECT_EQ(canvas.pixel(40, 20), kMagenta);
  EXPECT_EQ(canvas.pixel(40, 21), kMagenta);
}

// ---------------------------------------------------------------------------
// Seek bar

const QColor kFace(212, 208, 200);

SeekBarInput Input(int width, int trimStart, int trimEnd, int frame, int frames, int form) {
  SeekBarInput in;
  in.seekBarWidth = width;
  in.seekBarHeight = 29;
  in.trimStart = trimStart;
  in.trimEnd = trimEnd;
  in.playbackFrame = frame;
  in.shownFrameCount = frames;
  in.faceColour = kFace;
  in.form = form;
  return in;
}

// A canvas larger than the control, so what lies outside the copied area shows.
QImage SeekCanvas(int width) {
  return Canvas(QSize(width + 40, 29 + 20), kMagenta);
}

struct NothingCase {
  const char* name;
  SeekBarInput input;
};

class SeekBarNothingTest : public testing::TestWithParam<NothingCase> {};

TEST_P(SeekBarNothingTest, DrawsNothing) {
  const NothingCase& c = GetParam();
  QImage canvas = SeekCanvas(200);
  const QImage before = canvas;
  const SeekBarResult result = DrawSeekBar(canvas, c.input);
  EXPECT_FALSE(result.drawn);
  EXPECT_EQ(result.trimEnd, c.input.trimEnd);  // no clamp without drawing
  EXPECT_EQ(canvas, before);
}

INSTANTIATE_TEST_SUITE_P(
    EarlyReturn, SeekBarNothingTest,
    testing::Values(NothingCase{"negative start", Input(200, -1, 300, 0, 100, 1)},
                    NothingCase{"start after end", Input(200, 60, 50, 0, 100, 2)},
                    NothingCase{"negative frame", Input(200, 0, 200, -1, 100, 1)}),
    [](const testing::TestParamInfo<NothingCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        if (ch == ' ') {
          ch = '_';
        }
      }
      return name;
    });

// A movie without frames (none opened, or unreadable) has no bar: only the
// ground, so that the bar of the movie before does not stay.
TEST(SeekBarTest, WithoutFramesOnlyTheGround) {
  for (const SeekBarInput& input : {Input(200, 0, 200, 0, 0, 1), Input(200, 0, 200, 0, -5, 1),
                                    Input(200, 20, 60, 50, 0, 2), Input(200, 60, 50, -1, 0, 1)}) {
    QImage canvas = SeekCanvas(200);
    DrawSeekBar(canvas, Input(200, 20, 60, 50, 100, 1));  // the last movie's bar
    const SeekBarResult result = DrawSeekBar(canvas, input);
    EXPECT_FALSE(result.drawn);
    EXPECT_EQ(result.trimEnd, input.trimEnd);
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        const bool inGround = x < 218 && y < 39;
        ASSERT_EQ(canvas.pixelColor(x, y), inGround ? kFace : QColor(kMagenta))
            << x << "," << y << " frames " << input.shownFrameCount;
      }
    }
  }
}

TEST(SeekBarTest, ClampsTrimEndToTheWidth) {
  QImage canvas = SeekCanvas(200);
  const SeekBarResult result = DrawSeekBar(canvas, Input(200, 20, 350, 0, 100, 1));
  EXPECT_TRUE(result.drawn);
  EXPECT_EQ(result.trimEnd, 200);
  // Drawn as with trimEnd 200: the range reaches the end of the track.
  QImage expected = SeekCanvas(200);
  DrawSeekBar(expected, Input(200, 20, 200, 0, 100, 1));
  EXPECT_EQ(canvas, expected);
  EXPECT_EQ(DrawSeekBar(canvas, Input(200, 20, 150, 0, 100, 1)).trimEnd, 150);
}

// trimStart 20, trimEnd 60, frame 50 of 100 on a 200-pixel track: position
// mark at x = 200·50/100 + 10 = 110, y = 3.
TEST(SeekBarTest, FormOneColours) {
  QImage canvas = SeekCanvas(200);
  DrawSeekBar(canvas, Input(200, 20, 60, 50, 100, 1));
  struct Sample {
    const char* what;
    QPoint at;
    QColor colour;
  } samples[] = {
      {"ground left of the track", {5, 5}, kFace},
      {"ground right of the track", {214, 5}, kFace},
      {"ground below the track", {100, 35}, kFace},
      {"track before the range", {15, 27}, kSeekTrackColour},
      {"range", {45, 27}, kSeekRangeColour},
      {"range under the marks' gap", {50, 14}, kSeekRangeColour},
      {"track after the range", {150, 27}, kSeekTrackColour},
      {"start mark", {33, 14}, kSeekTrimMarkColour},
      {"end mark", {66, 14}, kSeekTrimMarkColour},
      {"position mark", {110, 14}, kSeekPositionColour},
      {"position mark outline, top", {110, 5}, Qt::black},
      {"track beside the position mark", {125, 14}, kSeekTrackColour},
      {"outside the copied area, right", {218, 5}, QColor(kMagenta)},
      {"outside the copied area, below", {100, 39}, QColor(kMagenta)},
  };
  for (const Sample& s : samples) {
    EXPECT_EQ(canvas.pixelColor(s.at), s.colour) << s.what << " at " << s.at.x() << "," << s.at.y();
  }
}

TEST(SeekBarTest, FormTwoPutsEverythingAtTheStart) {
  QImage canvas = SeekCanvas(200);
  DrawSeekBar(canvas, Input(200, 20, 60, 50, 100, 2));
  // Range from x = 10, 40 wide; marks at 10 and 209; position mark at (10, 0).
  EXPECT_EQ(canvas.pixelColor(45, 27), kSeekRangeColour);
  EXPECT_EQ(canvas.pixelColor(55, 27), kSeekTrackColour);
  EXPECT_EQ(canvas.pixelColor(205, 14), kSeekTrimMarkColour);
  EXPECT_EQ(canvas.pixelColor(10, 11), kSeekPositionColour);
  EXPECT_EQ(canvas.pixelColor(110, 14), kSeekTrackColour);
}

// With trimStart 0, trimEnd = seekBarWidth and frame 0, forms 1 and
// 2 differ only in the position mark, which stands 3 pixels lower in form 1.
TEST(SeekBarTest, FormOneAndTwoDifferOnlyByThePositionMarkThreePixelsLower) {
  const int width = 200;
  QImage one = SeekCanvas(width);
  QImage two = SeekCanvas(width);
  DrawSeekBar(one, Input(width, 0, width, 0, 100, 1));
  DrawSeekBar(two, Input(width, 0, width, 0, 100, 2));
  // Both diamonds lie within x 1–19, y 2–23 (centre x = 10).
  const QRect marks(1, 2, 19, 22);
  for (int y = 0; y < one.height(); ++y) {
    for (int x = 0; x < one.width(); ++x) {
      if (!marks.contains(x, y)) {
        ASSERT_EQ(one.pixel(x, y), two.pixel(x, y)) << x << "," << y;
      }
    }
  }
  // Form 2's diamond, moved 3 down, is form 1's diamond.
  int markPixels = 0;
  for (int y = 0; y < 22; ++y) {
    for (int x = 1; x < 20; ++x) {
      if (two.pixelColor(x, y) == kSeekPositionColour) {
        ++markPixels;
        ASSERT_EQ(one.pixelColor(x, y + 3), kSeekPositionColour) << x << "," << y;
      }
    }
  }
  EXPECT_GT(markPixels, 50);
  EXPECT_NE(one, two);
}

TEST(SeekBarTest, OtherFormsDrawOnlyTheGround) {
  QImage canvas = SeekCanvas(200);
  DrawSeekBar(canvas, Input(200, 20, 60, 50, 100, 0));
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      const bool inGround = x < 218 && y < 39;
      ASSERT_EQ(canvas.pixelColor(x, y), inGround ? kFace : QColor(kMagenta)) << x << "," << y;
    }
  }
}

TEST(SeekBarTest, PositionMarkFollowsThePlaybackFrame) {
  struct Case {
    int frame;
    int frames;
    int markX;
  } cases[] = {{0, 300, 10}, {150, 300, 110}, {299, 300, 209}, {1, 3, 76}};
  for (const Case& c : cases) {
    QImage canvas = SeekCanvas(200);
    DrawSeekBar(canvas, Input(200, 0, 0, c.frame, c.frames, 1));
    EXPECT_EQ(canvas.pixelColor(c.markX, 14), kSeekPositionColour) << c.frame;
    EXPECT_EQ(canvas.pixelColor(c.markX, 5), Qt::black) << c.frame;  // the outline's top
  }
}

TEST(SeekBarTest, HugeFrameNumbersDoNotOverflow) {
  QImage canvas = SeekCanvas(200);
  const SeekBarResult result = DrawSeekBar(canvas, Input(200, 0, 200, 2'000'000'000, 3, 1));
  EXPECT_TRUE(result.drawn);
  EXPECT_EQ(canvas.pixelColor(100, 27), kSeekRangeColour);
}

// The real control is only seekBarWidth + 12 wide and 29 high.
TEST(SeekBarTest, DrawsIntoACanvasOfTheControlsSize) {
  QImage canvas = Canvas(QSize(212, 29), kMagenta);
  DrawSeekBar(canvas, Input(200, 0, 200, 0, 10, 1));
  EXPECT_EQ(canvas.pixelColor(5, 5), kFace);
  EXPECT_EQ(canvas.pixelColor(211, 5), kFace);
  EXPECT_EQ(canvas.pixelColor(100, 27), kSeekRangeColour);
}

}  // namespace
