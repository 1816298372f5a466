#pragma once
// Serving: standing in for devices on a line another master drives. Requests
// are cut out of what the line brings by the capture's splitter; each whole
// frame with a right checksum goes to the device model, and its answer is put
// on the line (a break, then the bytes) once the rule's delay after the
// request's last byte has passed. Each device answers on its own clock
// (sim::AnswerScheduler): its answers go out in the order it was asked, and a
// late one holds no other device's back; an answer due while another
// device's is still on the line goes out all the same and is counted as an
// overlap. A master that asks faster than the devices answer fills a bounded
// queue, and what does not fit is dropped and counted. What the line hears of
// the server's own answers (the echo of a 2-wire adapter) is no request.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/d2xx/Capture.h"
#include "device/d2xx/D2xx.h"
#include "protocol/FrameSplitter.h"
#include "protocol/Line.h"
#include "sim/AnswerScheduler.h"
#include "sim/DeviceModel.h"

namespace exchange {

using ServeClock = std::chrono::steady_clock;

// Where a served device talks: an adapter, or a pseudo-terminal.
class ServeLine {
 public:
  virtual ~ServeLine() = default;
  // Waits until bytes come or `deadline` passes; `chunk` then holds them
  // (nothing at the deadline). False with the reason when the line failed.
  virtual bool Read(ServeClock::time_point deadline, d2xx::CaptureChunk& chunk, std::string& error) = 0;
  // The break before an answer, then its bytes.
  virtual bool Break(std::chrono::microseconds length, std::string& error) = 0;
  virtual bool Write(std::span<const std::uint8_t> bytes, std::string& error) = 0;
  // Whether a line that failed may come back (an adapter unplugged and
  // plugged in again); a pseudo-terminal of our own never does.
  virtual bool MayComeBack() const { return false; }
  // What the line marks of what it hears; a line that cannot mark a break
  // brings each as a 0x00 byte.
  virtual d2xx::CaptureMarks Marks() const { return d2xx::CaptureMarks::None; }
  // After a failure: the same adapter opened again, with the same line;
  // false with the reason while it is not there.
  virtual bool Reopen(std::string& error) {
    error = "the line does not come back";
    return false;
  }
};

// The adapter in use through the device layer (D2XXUnit), opened with the
// line's rate, framing and direction control; nothing with the reason when
// it does not open. It reopens as the same adapter only (its serial number,
// USB path or device).
std::unique_ptr<ServeLine> OpenAdapterLine(const std::string& device, const protocol::LineSetting& line,
                                           std::string& error, const d2xx::DirectionSetting& direction = {});

// What became of one thing heard.
enum class ServeOutcome : std::uint8_t {
  Answered,   // a rule answered it as asked
  Faulted,    // a rule answered it with its fault
  NoRule,     // to a served address, but no rule matched
  NotServed,  // to an address nobody here serves
  Unheard,    // not a whole frame with a right checksum: no device hears it
  Dropped,    // more requests waiting than the queue holds
  Stopped,    // the server stopped before its answer was due
  LineFailed, // the answer could not be written
};
inline constexpr std::size_t ServeOutcomeCount = 8;
// "answered", "faulted", "no-rule", "not-served", "unheard", "dropped",
// "stopped", "line-failed".
std::string_view ServeOutcomeName(ServeOutcome outcome);

struct ServeRecord {
  std::int64_t timeMs = 0;
  // What was heard: a frame (its splitter verdict) or noise.
  protocol::SplitKind kind = protocol::SplitKind::Frame;
  protocol::FrameVerdict verdict = protocol::FrameVerdict::Ok;
  std::vector<std::uint8_t> request;
  ServeOutcome outcome = ServeOutcome::Unheard;
  // The rule that matched: its place in the table (from 1) and its line.
  std::optional<std::size_t> rule;
  std::size_t ruleLine = 0;
  std::string comment;
  sim::Fault fault;
  bool breakSent = false;
  // The bytes put on the line after the break.
  std::vector<std::uint8_t> reply;
  std::int64_t delayUs = 0;
  // From the request's last byte to the answer's first, as measured; none
  // when nothing was sent.
  std::optional<std::int64_t> turnaroundUs;
  std::string detail;
  // It went out while another device's answer was still on the line (the
  // detail says so).
  bool overlapped = false;
};

struct ServeCounts {
  std::uint64_t heard = 0;
  std::array<std::uint64_t, ServeOutcomeCount> byOutcome{};
  struct PerAddress {
    std::uint64_t requests = 0;
    std::uint64_t answered = 0;
    // Frames heard from this served address that were not our own answers:
    // another device on the line answers as it too.
    std::uint64_t others = 0;
  };
  std::array<PerAddress, 256> byAddress{};
  std::array<std::uint64_t, 256> byCommand{};
  std::array<std::uint64_t, sim::FaultKindCount> byFault{};
  // The own answers heard back and ignored.
  std::uint64_t echoes = 0;
  // Answers that went out over another device's.
  std::uint64_t overlaps = 0;
};

struct ServeSettings {
  protocol::LineSetting line;
  // The splitter's idle gap, in character times.
  unsigned idleCharacters = protocol::DefaultIdleCharacters;
  // A break before each answer; when false the answer's bytes alone.
  bool sendBreak = true;
  // Answers waiting at most; a request beyond is dropped.
  std::size_t maxQueued = 64;
};

class Server {
 public:
  Server(ServeSettings settings, std::unique_ptr<ServeLine> line, sim::DeviceModel model);

  // Reads and answers until `until`; appends a record for each thing heard
  // whose fate is settled. False with the reason when the line failed.
  bool Step(ServeClock::time_point until, std::vector<ServeRecord>& out, std::string& error);
  // Ends the serve: what is still pending is heard out, and answers not yet
  // due are recorded as stopped.
  void Finish(std::vector<ServeRecord>& out);
  // After Step failed: what was pending is heard out and the answers not
  // yet given are recorded as line-failed; Reopen then brings the line back
  // where it may come back.
  void LineLost(std::vector<ServeRecord>& out);
  bool MayComeBack() const { return line_->MayComeBack(); }
  bool Reopen(std::string& error) { return line_->Reopen(error); }

  const ServeCounts& Counts() const { return counts_; }
  const sim::DeviceModel& Model() const { return model_; }
  // Answers waiting to go out.
  std::size_t Queued() const { return pending_.size(); }

  // The summary's lines: outcomes, addresses, commands, faults and rules.
  std::string SummaryText() const;

 private:
  struct Pending {
    ServeRecord record;
    ServeClock::time_point heardAt;
  };
  void Hear(std::vector<protocol::SplitEvent>& events, std::vector<ServeRecord>& out);
  // Hears out what is pending and records every answer not yet given.
  void Settle(ServeOutcome outcome, const std::string& detail, std::vector<ServeRecord>& out);
  bool IsOwnEcho(const protocol::SplitEvent& e);
  void Count(const ServeRecord& r);
  bool Answer(Pending& p, std::string& error);

  ServeSettings settings_;
  std::unique_ptr<ServeLine> line_;
  sim::DeviceModel model_;
  protocol::FrameSplitter splitter_;
  d2xx::CaptureChunk chunk_;
  std::vector<protocol::StreamMark> marks_;
  std::vector<protocol::SplitEvent> events_;
  sim::AnswerScheduler scheduler_;
  // The answers placed and not yet given, by when they are due.
  std::multimap<ServeClock::time_point, Pending> pending_;
  // What the line should hear back of the last answers (a 2-wire echo), and
  // until when.
  std::deque<std::uint8_t> echo_;
  ServeClock::time_point echoUntil_{};
  ServeCounts counts_;
};

}  // namespace exchange
