// The foot switch's protocol and poll against a simulated device, on a clock
// that moves only when the poll waits: every time below is exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "footswitch/FootSwitch.h"
#include "platform/SimulatedFootSwitch.h"
#include "store/ConfigTable.h"

namespace tovira::footswitch {
namespace {

// Time moves by the poll's waits; what the script holds happens at its time,
// during the wait that reaches it. A wait ends early when the poll is stopped.
class ScriptedTiming final : public FootSwitchTiming {
 public:
  std::int64_t NowMs() override { return now; }
  // Each due event first sets the clock to its own time, so actions and the press callback read
  // exact times. For a wait of 20 ms begun at 1200, an event at 1210 runs with `now` at 1210. If
  // that event stops the poll, the clock stays there instead of going on to 1220.
  void Wait(int ms, const std::function<bool()>& stopped) override {
    waits.push_back(ms);
    const std::int64_t until = now + ms;
    while (!script.empty() && script.begin()->first <= until) {
      const auto event = script.begin();
      // An event whose time has already passed runs at the current time; the clock never goes
      // back.
      now = std::max(now, event->first);
      // The action is copied out and its entry erased before it runs, so it may itself add events
      // to the script.
      const std::function<void()> action = event->second;
      script.erase(event);
      action();
      if (stopped()) {
        return;
      }
    }
    now = until;
    // Nothing here really sleeps, so a poll that misses its stop would spin without end. Past ten
    // scripted minutes the test fails and `onRunaway` ends the poll.
    if (now > kRunaway && !stopped()) {
      ADD_FAILURE() << "the poll did not end";
      onRunaway();
    }
  }
  // Nothing to wake: `Wait` returns at once and the script runs on the polling thread.
  void Wake() override {}

  void At(std::int64_t ms, std::function<void()> action) { script.emplace(ms, std::move(action)); }

  static constexpr std::int64_t kRunaway = 10 * 60 * 1000;
  std::int64_t now = 0;
  // The lengths asked for, noted on entry, so a wait that is cut short still appears in full.
  std::vector<int> waits;
  // A multimap, so several events may share a time; they then run in the order they were added.
  std::multimap<std::int64_t, std::function<void()>> script;
  std::function<void()> onRunaway;
};

// A simulated switch, the settings and the poll on the scripted clock.
struct Rig {
  Rig()
      : footSwitch(
            device, settings, timing, [this] { presses.push_back(timing.now); },
            [this](const std::string& message) { messages.push_back(message); }) {
    timing.onRunaway = [this] { footSwitch.FootSwitchVariant.store(-1); };
  }

  // Opens the switch as the capture control does and polls until `endMs`.
  void Poll(std::int64_t endMs) {
    footSwitch.FootSwitchVariant.store(footSwitch.OpenFootSwitch());
    // The stop comes from inside a wait, so a poll that lasts until then leaves the clock at
    // exactly `endMs`. It is added after the test's own events and so runs last among those at the
    // same time.
    timing.At(endMs, [this] { footSwitch.FootSwitchVariant.store(-1); });
    footSwitch.FootSwitchPoll([] { return false; });
  }
  void PressAt(std::int64_t ms) {
    timing.At(ms, [this] { device.SetPressed(true); });
  }
  void ReleaseAt(std::int64_t ms) {
    timing.At(ms, [this] { device.SetPressed(false); });
  }

  // The query tags the poll wrote (variant 0).
  std::vector<int> QueryTags() const {
    // Picked out by shape: 9 bytes with 0x03 after the report id. Set reports carry 0x01 there and
    // are skipped.
    std::vector<int> tags;
    for (const auto& report : device.WrittenReports()) {
      if (report.size() == 9 && report[1] == 0x03) {
        tags.push_back(report[7]);
      }
    }
    return tags;
  }

  platform::SimulatedFootSwitch device;
  store::ConfigTable settings;
  ScriptedTiming timing;
  // The clock's time at each press handed over, not the time the switch changed.
  std::vector<std::int64_t> presses;
  std::vector<std::string> messages;
  // Declared last, so that it is built after the device, settings and timing passed to it and
  // destroyed before them and before the lists its callbacks fill.
  FootSwitch footSwitch;
};

class FootSwitchPollTest : public testing::Test, public Rig {};

// Presses and releases of the switch against the stills they give, for
// every protocol. The poll's first cycle is at 1000 ms and one follows every
// 10 ms; a press counts after cycle 5 (from 1050 ms on).
struct ScriptCase {
  const char* name;
  bool pressedAtStart;
  std::vector<std::pair<std::int64_t, bool>> changes;  // time, pressed
  std::vector<std::int64_t> stills;
};

class FootSwitchScriptTest : public testing::TestWithParam<int> {};

// A press at 1200 is seen by the cycle at 1200 and handed over 20 ms later, at 1220. The 500 ms
// pause then runs to 1720, so a press at 1500 that is released at 1550 goes unseen, while one at
// 1800 gives a still at 1820.
TEST_P(FootSwitchScriptTest, OnlyAPressAfterTheFirstCyclesGivesOneStill) {
  const ScriptCase cases[] = {
      {"a press: the still 20 ms after the change is seen", false, {{1200, true}}, {1220}},
      {"two presses 300 ms apart give one still (the 500 ms pause)",
       false,
       {{1200, true}, {1250, false}, {1500, true}, {1550, false}},
       {1220}},
      {"a press after the pause gives a second still",
       false,
       {{1200, true}, {1250, false}, {1800, true}},
       {1220, 1820}},
      {"a release sends nothing; held at start it counts once pressed again",
       true,
       {{1300, false}, {1600, true}},
       {1620}},
      {"a press in the first five cycles counts only when pressed again",
       false,
       {{1020, true}, {1100, false}, {1400, true}},
       {1420}},
      {"held at start and never released: nothing", true, {}, {}},
      {"pressed before the first cycle: nothing", false, {{500, true}}, {}},
  };
  for (const ScriptCase& c : cases) {
    // A new rig for each case: the clock starts at 0 again and no press or switch state carries
    // over.
    Rig rig;
    rig.device.PlugIn(GetParam());
    rig.device.SetPressed(c.pressedAtStart);
    for (const auto& [ms, pressed] : c.changes) {
      rig.timing.At(ms, [&rig, pressed = pressed] { rig.device.SetPressed(pressed); });
    }
    rig.Poll(3000);
    EXPECT_EQ(rig.presses, c.stills) << c.name;
  }
}

// The same expected times serve all three protocols, so the timing must not depend on the variant.
INSTANTIATE_TEST_SUITE_P(EveryVariant, FootSwitchScriptTest, testing::Values(0, 1, 2));

TEST_F(FootSwitchPollTest, LatencyBeforeAndPauseAfterThePressAsSet) {
  device.PlugIn(0);
  PressAt(1200);
  Poll(1300);
  ASSERT_EQ(presses, std::vector<std::int64_t>{1220});
  // ... the latency wait, the press, then the 500 ms pause.
  const auto latency = std::find(timing.waits.begin(), timing.waits.end(), 20);
  ASSERT_NE(latency, timing.waits.end());
  ASSERT_NE(latency + 1, timing.waits.end());
  EXPECT_EQ(*(latency + 1), 500);
}

TEST_F(FootSwitchPollTest, PauseSettingsAreClampedAndReadEveryCycle) {
  struct Case {
    const char* text;
    int ms;
  };
  // Results stay within 1 to 2000 ms. Text without a leading number gives 1, "12,40" is read up to
  // the comma, and numbers too big for an integer end at the limit on their side.
  const Case cases[] = {{"10", 10},
                        {"0", 1},
                        {"abc", 1},
                        {"", 1},
                        {"5000", 2000},
                        {"-7", 1},
                        {" 25", 25},
                        {"+30", 30},
                        {"12,40", 12},
                        {"2000", 2000},
                        {"99999999999999999999", 2000},
                        {"-99999999999999999999", 1}};
  for (const Case& c : cases) {
    settings.Set(store::kUsbIoLoop, c.text);
    EXPECT_EQ(ReadPauseSetting(settings, store::kUsbIoLoop), c.ms) << c.text;
  }

  // The table above left another value in this setting.
  settings.Set(store::kUsbIoLoop, "10");
  device.PlugIn(1);
  // Changed while the poll runs: the next cycles take the new values.
  timing.At(1500, [this] {
    settings.Set(store::kUsbIoLoop, "0");
    settings.Set(store::kUsbIoLatency, "text");
    settings.Set(store::kUsbIoSleep, "5000");
  });
  PressAt(1600);
  Poll(4000);
  // From 1500 on the latency is 1 ms, hence 1601. The 2000 ms pause then runs to 3601, which
  // leaves 1 ms cycles up to the end at 4000.
  ASSERT_EQ(presses, std::vector<std::int64_t>{1601});
  EXPECT_NE(std::find(timing.waits.begin(), timing.waits.end(), 2000), timing.waits.end());
  EXPECT_EQ(timing.waits.back(), 1);
  // The 10 ms waits run from 1000 to the change at 1500: 500 / 10 = 50.
  EXPECT_EQ(std::count(timing.waits.begin(), timing.waits.end(), 10), 50);
}

TEST_F(FootSwitchPollTest, TheVariant0TagWrapsFrom255To0) {
  device.PlugIn(0);
  device.SetFaults({.replyToSet = true});
  // 300 cycles, enough to pass the wrap: query 0 carries tag 1, query 254 tag 255 and query 255
  // tag 0.
  Poll(1000 + 10 * 300);
  const std::vector<int> tags = QueryTags();
  ASSERT_GT(tags.size(), 256u);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    ASSERT_EQ(tags[i], static_cast<int>((i + 1) % 256)) << "query " << i;
  }
  // Each query follows a Set report; the Set replies are passed over.
  const auto reports = device.WrittenReports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0][1], 0x01);
  EXPECT_EQ(reports[0][2], 0xFF);
  EXPECT_EQ(reports[1][1], 0x03);
  EXPECT_TRUE(presses.empty());
}

// Replies that must be passed over never make a press; the real reply that
// follows them still does.
struct FaultCase {
  const char* name;
  platform::SimulatedFootSwitch::Faults faults;
  // False where no usable reply ever comes; the poll must then stay silent rather than take a
  // guess.
  bool pressSeen;
};

class FootSwitchFaultTest : public testing::TestWithParam<int> {};

TEST_P(FootSwitchFaultTest, StaleLostShortAndGarbledRepliesAreSafe) {
  const FaultCase cases[] = {
      {"stale replies of the opposite state", {.staleReplies = 3}, true},
      {"lost replies", {.lostReplies = 10}, true},
      {"garbage before every reply", {.garbageReplies = 2}, true},
      {"replies too short to hold the tag", {.shortReplies = 100000}, false},
      {"a wrong tag for ever", {.wrongTagForever = true}, false},
      {"a reply to the Set report", {.replyToSet = true}, true},
      {"report lengths the device does not tell", {.unknownLengths = true}, true},
  };
  for (const FaultCase& c : cases) {
    Rig rig;
    rig.device.PlugIn(GetParam());
    rig.device.SetFaults(c.faults);
    rig.PressAt(1200);
    rig.ReleaseAt(1900);
    rig.Poll(3000);
    // Exactly one: a bad reply must neither hide the press nor add a second one while the switch
    // is held.
    EXPECT_EQ(rig.presses.size(), c.pressSeen ? 1u : 0u) << c.name;
    // The clock shows that the poll ran to its planned end: no fault ended it early or kept it
    // going.
    EXPECT_EQ(rig.timing.now, 3000) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, FootSwitchFaultTest, testing::Values(0, 1, 2));

TEST_F(FootSwitchPollTest, AnExchangeReadsAtMost100Reports) {
  device.PlugIn(1);
  ASSERT_EQ(footSwitch.OpenFootSwitch(), 1);
  std::array<std::uint8_t, 64> command{};
  command[0] = 0x20;
  std::array<std::uint8_t, 64> reply{};

  // 99 replies to pass over and the real one make 100 reads, just within the limit. With 150 the
  // exchange gives up after 100 more, so the running count reaches 200.
  device.SetFaults({.garbageReplies = 99});
  device.SetPressed(true);
  EXPECT_TRUE(footSwitch.ExchangeReport(command, reply));
  EXPECT_EQ(reply[2] & 1, 0);  // report byte 3: pressed
  EXPECT_EQ(device.ReadsServed(), 100);

  device.SetFaults({.garbageReplies = 150});
  EXPECT_FALSE(footSwitch.ExchangeReport(command, reply));
  EXPECT_EQ(device.ReadsServed(), 200);
  // The command went out whole: report id 0, then its 64 bytes.
  const auto reports = device.WrittenReports();
  ASSERT_EQ(reports.back().size(), 65u);
  EXPECT_EQ(reports.back()[0], 0);
  EXPECT_EQ(reports.back()[1], 0x20);
}

TEST_F(FootSwitchPollTest, AVariant0CycleReadsAtMost100Replies) {
  device.PlugIn(0);
  device.SetFaults({.garbageReplies = 150});
  // The first cycle is at 1000; the stop at 1005 falls in the wait for the next one.
  Poll(1005);  // one cycle
  EXPECT_EQ(device.ReadsServed(), 100);
}

class FootSwitchReplugTest : public testing::Test,
                             public Rig,
                             public testing::WithParamInterface<int> {};

TEST_P(FootSwitchReplugTest, AnUnpluggedSwitchIsFoundAgain) {
  const std::string first = device.PlugIn(GetParam());
  PressAt(1200);
  ReleaseAt(1800);
  timing.At(2000, [&] { device.Unplug(first); });
  timing.At(3000, [&] { device.PlugIn(GetParam()); });
  // Three seconds after the switch is back, so that the poll has found it and seen it released
  // before the press.
  PressAt(6000);
  Poll(7000);
  EXPECT_EQ(presses, (std::vector<std::int64_t>{1220, 6020}));
  EXPECT_EQ(footSwitch.FootSwitchVariant.load(), -1);
  EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, FootSwitchReplugTest, testing::Values(0, 1, 2));

// The variant is stored only once before the poll starts, so the poll itself must notice the new
// protocol when it opens the switch again.
TEST_F(FootSwitchPollTest, ASwitchOfTheOtherProtocolPluggedInIsSpokenTo) {
  const std::string first = device.PlugIn(0);
  timing.At(2000, [&] { device.Unplug(first); });
  timing.At(3000, [&] { device.PlugIn(2); });
  PressAt(6000);
  Poll(7000);
  EXPECT_EQ(presses, std::vector<std::int64_t>{6020});
}

TEST_F(FootSwitchPollTest, WithoutASwitchNothingIsPolledAfterTheFirstSecond) {
  device.PlugIn(-1);  // a device of the maker that is no foot switch
  Poll(60000);
  EXPECT_EQ(footSwitch.FootSwitchVariant.load(), kFootSwitchAbsent);
  // The poll returns after this single wait, so the stop planned for 60000 is never reached and
  // the variant keeps the value that opening gave it.
  EXPECT_EQ(timing.waits, std::vector<int>{1000});
  EXPECT_TRUE(device.WrittenReports().empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(footSwitch.OpenFootSwitch(), kFootSwitchAbsent);
}

TEST_F(FootSwitchPollTest, MinusOneStopsThePollAndAPendingPress) {
  device.PlugIn(0);
  // Seen at 1200 and due at 1220, so the stop at 1210 falls between the two and the press is
  // dropped.
  PressAt(1200);
  // During the 20 ms between seeing the press and sending it.
  timing.At(1210, [this] { footSwitch.FootSwitchVariant.store(-1); });
  timing.At(5000, [this] { ADD_FAILURE() << "the poll went on"; });
  footSwitch.FootSwitchVariant.store(footSwitch.OpenFootSwitch());
  footSwitch.FootSwitchPoll([] { return false; });
  EXPECT_TRUE(presses.empty());
  EXPECT_EQ(timing.now, 1210);
}

TEST_F(FootSwitchPollTest, SeveralSwitchesTheFirstIsOpenedWithItsOwnProtocol) {
  device.PlugIn(-1);
  device.PlugIn(1);
  device.PlugIn(0);
  EXPECT_EQ(footSwitch.FindFootSwitch(), 1 + 10 * 2);
  EXPECT_EQ(device.OpenHandles(), 1);
  EXPECT_EQ(footSwitch.OpenFootSwitch(), 1);
  // Still one handle: opening after a search must not leave the earlier handle open.
  EXPECT_EQ(device.OpenHandles(), 1);
  PressAt(1200);
  Poll(1500);
  EXPECT_EQ(presses, std::vector<std::int64_t>{1220});
  for (const auto& report : device.WrittenReports()) {
    // 65 bytes is the length variant 1 writes; a 9-byte report would mean that variant 0 was
    // spoken.
    EXPECT_EQ(report.size(), 65u);
  }
}

TEST_F(FootSwitchPollTest, NoRightsOrNoLibraryIsToldOnceAndTheStationGoesOn) {
  device.PlugIn(0);
  device.SetFaults({.noAccess = true});
  EXPECT_EQ(footSwitch.OpenFootSwitch(), kFootSwitchAbsent);
  EXPECT_EQ(footSwitch.OpenFootSwitch(), kFootSwitchAbsent);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("udev rule"), std::string::npos);
  EXPECT_NE(messages[0].find("60-tovira2-foot-switch.rules"), std::string::npos);

  platform::SimulatedFootSwitch noLibrary;
  noLibrary.SetFaults({.unusable = true});
  std::vector<std::string> told;
  // The press callback is left empty because this switch is only opened, never polled.
  FootSwitch other(noLibrary, settings, timing, {},
                   [&](const std::string& m) { told.push_back(m); });
  EXPECT_EQ(other.OpenFootSwitch(), kFootSwitchUnusable);
  EXPECT_EQ(other.OpenFootSwitch(), kFootSwitchUnusable);
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace tovira::footswitch
