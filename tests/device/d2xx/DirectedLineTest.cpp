// Direction control through its seam: a recorder in place of the port shows
// the exact order of RTS, break, write, drain and the transmitter's state
// around a frame, and a driver that refuses the kernel's RS-485 mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/d2xx/DirectedLine.h"

namespace {

using d2xx::DirectedLine;
using d2xx::DirectionMode;
using d2xx::DirectionSetting;
using d2xx::Result;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// The port as a recorder. Each call may be made to fail; the transmitter
// reports busy for as many polls as asked, then empty.
class RecordedLine final : public d2xx::LineControl {
 public:
  Result SetRts(bool high) override { return Call(high ? "rts high" : "rts low"); }
  Result SetBreak(bool on) override { return Call(on ? "break on" : "break off"); }
  Result Write(const std::uint8_t*, d2xx::DWORD count, d2xx::DWORD& written) override {
    Result r = Call("write " + std::to_string(count));
    written = r.Ok() ? count : 0;
    return r;
  }
  Result Drain() override { return Call("drain"); }
  Result TransmitterEmpty(bool& empty) override {
    if (!hasLineStatus) {
      calls.push_back("empty?");
      return {d2xx::status::NotSupported, "TIOCSERGETLSR: Inappropriate ioctl for device"};
    }
    empty = busyPolls == 0;
    if (busyPolls > 0) --busyPolls;
    return Call(empty ? "empty" : "busy");
  }
  Result SetRs485(const d2xx::Rs485Mode& mode) override {
    if (!mode.enabled) return Call("rs485 off");
    return Call("rs485 on " + std::to_string(mode.delayBeforeMs) + "/" + std::to_string(mode.delayAfterMs) + " ms");
  }

  Result Call(const std::string& what) {
    calls.push_back(what);
    for (const auto& [call, result] : failing) {
      if (what.starts_with(call)) return result;
    }
    return d2xx::status::Ok;
  }

  Calls calls;
  std::vector<std::pair<std::string, Result>> failing;
  bool hasLineStatus = true;
  int busyPolls = 0;
};

class DirectedLineTest : public ::testing::Test {
 protected:
  DirectedLineTest() {
    directed.SetCharacterTime(44us);
    directed.SetSleep([this](std::chrono::nanoseconds t) {
      line.calls.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(t).count()) +
                           " us");
    });
  }

  // A frame as a run sends it: break, then the bytes.
  Calls Frame(bool withBreak = true) {
    line.calls.clear();
    std::uint8_t bytes[5] = {};
    d2xx::DWORD written = 0;
    if (withBreak) {
      if (!directed.SetBreakOn().Ok()) return line.calls;
      if (!directed.SetBreakOff().Ok()) return line.calls;
    }
    directed.Write(bytes, 5, written);
    return line.calls;
  }

  RecordedLine line;
  DirectedLine directed{line, "ch341"};
};

TEST_F(DirectedLineTest, EachModePutsItsCallsAroundTheFrame) {
  struct Case {
    DirectionSetting setting;
    Calls atSet;
    Calls frame;
  };
  const Case cases[] = {
      {{DirectionMode::Auto}, {}, {"break on", "break off", "write 5"}},
      {{DirectionMode::Rts},
       {"rts low"},
       {"rts high", "break on", "break off", "write 5", "drain", "busy", "sleep 20 us", "empty", "rts low"}},
      {{DirectionMode::RtsInverted},
       {"rts high"},
       {"rts low", "break on", "break off", "write 5", "drain", "busy", "sleep 20 us", "empty", "rts high"}},
      {{DirectionMode::Rts, 300, 150},
       {"rts low"},
       {"rts high", "sleep 300 us", "break on", "break off", "write 5", "drain", "busy", "sleep 20 us", "empty",
        "sleep 150 us", "rts low"}},
      // The kernel switches the transmitter itself, with its delays in whole
      // milliseconds.
      {{DirectionMode::Kernel, 1500, 0}, {"rs485 on 2/0 ms"}, {"break on", "break off", "write 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.setting.mode));
    line.calls.clear();
    ASSERT_TRUE(directed.SetDirection(c.setting).Ok());
    EXPECT_EQ(line.calls, c.atSet);
    line.busyPolls = 1;
    EXPECT_EQ(Frame(), c.frame);
  }
}

TEST_F(DirectedLineTest, WithoutABreakTheTransmitterGoesOnForTheWrite) {
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Rts}).Ok());
  EXPECT_EQ(Frame(false), (Calls{"rts high", "write 5", "drain", "empty", "rts low"}));
}

TEST_F(DirectedLineTest, LeavingKernelModeTurnsItOff) {
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Kernel}).Ok());
  line.calls.clear();
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Rts}).Ok());
  EXPECT_EQ(line.calls, (Calls{"rs485 off", "rts low"}));
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Kernel}).Ok());
  line.calls.clear();
  directed.Release();
  EXPECT_EQ(line.calls, Calls{"rs485 off"});
}

TEST_F(DirectedLineTest, ADriverWithoutRs485ModeIsNamedInTheRefusal) {
  line.failing = {{"rs485 on", Result(d2xx::status::NotSupported, "TIOCSRS485: Inappropriate ioctl for device")}};
  const Result refused = directed.SetDirection({DirectionMode::Kernel});
  EXPECT_EQ(refused.status, d2xx::status::NotSupported);
  EXPECT_NE(refused.detail.find("(ch341)"), std::string::npos) << refused.detail;
  EXPECT_NE(refused.detail.find("Inappropriate ioctl for device"), std::string::npos) << refused.detail;
  EXPECT_EQ(directed.Mode(), DirectionMode::Auto);
  // Nothing of the refused mode stays behind: the frame goes as in Auto.
  EXPECT_EQ(Frame(), (Calls{"break on", "break off", "write 5"}));
  line.calls.clear();
  directed.Release();
  EXPECT_EQ(line.calls, Calls{}) << "a mode never turned on was turned off";
}

TEST_F(DirectedLineTest, ADriverThatCannotSetRtsIsRefused) {
  line.failing = {{"rts", Result(d2xx::status::IoError, "Input/output error")}};
  const Result refused = directed.SetDirection({DirectionMode::Rts});
  EXPECT_EQ(refused.status, d2xx::status::IoError);
  EXPECT_NE(refused.detail.find("rts: the port's driver (ch341) cannot set RTS: Input/output error"), std::string::npos)
      << refused.detail;
  EXPECT_EQ(directed.Mode(), DirectionMode::Auto);
}

// A failed step never leaves the transmitter on: it would hold the bus.
TEST_F(DirectedLineTest, AFailedStepTurnsTheTransmitterOff) {
  struct Case {
    std::string failing;
    Calls frame;
  };
  const Case cases[] = {
      {"break on", {"rts high", "break on", "rts low"}},
      {"break off", {"rts high", "break on", "break off", "rts low"}},
      {"write", {"rts high", "break on", "break off", "write 5", "rts low"}},
      {"drain", {"rts high", "break on", "break off", "write 5", "drain", "rts low"}},
  };
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Rts}).Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    line.failing = {{c.failing, Result(d2xx::status::IoError, "gone")}};
    EXPECT_EQ(Frame(), c.frame);
  }
  // And the next frame starts with the transmitter off.
  line.failing.clear();
  EXPECT_EQ(Frame(false), (Calls{"rts high", "write 5", "drain", "empty", "rts low"}));
}

TEST_F(DirectedLineTest, TheTransmitterStateIsWaitedForOnlySoLong) {
  ASSERT_TRUE(directed.SetDirection({DirectionMode::Rts}).Ok());
  // A driver that cannot tell: the frame's line time from the write's start
  // and one character more (a USB adapter's drain may come back before the
  // bytes are on the wire).
  // A slow line's character time, so the figures stand well above the
  // test's own time.
  line.hasLineStatus = false;
  directed.SetCharacterTime(10ms);
  const Calls unknown = Frame(false);
  ASSERT_EQ(unknown.size(), 6u);
  EXPECT_EQ(Calls(unknown.begin(), unknown.begin() + 4), (Calls{"rts high", "write 5", "drain", "empty?"}));
  EXPECT_EQ(unknown.back(), "rts low");
  ASSERT_TRUE(unknown[4].starts_with("sleep "));
  const long pausedUs = std::stol(unknown[4].substr(6));
  EXPECT_LE(pausedUs, 60'000);
  EXPECT_GE(pausedUs, 50'000) << "the pause does not count the frame";
  directed.SetCharacterTime(44us);
  // One that never says empty: polled for the bound, then RTS drops. The
  // bound is a time as well as a count, so a slow machine polls fewer times.
  line.hasLineStatus = true;
  line.busyPolls = 1'000'000;
  const Calls calls = Frame(false);
  const auto polls = std::count(calls.begin(), calls.end(), "sleep 20 us");
  EXPECT_GE(polls, 1);
  EXPECT_LE(polls, d2xx::TransmitterPollMinimum / d2xx::TransmitterPollPeriod);
  EXPECT_EQ(calls.back(), "rts low");
}

}  // namespace
