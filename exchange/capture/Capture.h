#pragma once
// A passive capture: an adapter that only listens to a bus another master
// drives. It opens the adapter at the chosen line setting, never writes to the
// line, and turns what the driver's capture reads bring (bytes, marks, times)
// into records: each frame, noise run and break (FrameSplitter), and the
// exchanges paired out of them (Pairing). Records keep the wall-clock time of
// the capture's start, so files can say when each frame was heard.
//
// Made and stepped on one thread; Stop() may come from any thread. A capture
// owns the device layer while it is open, as a run does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/d2xx/Capture.h"
#include "exchange/capture/Pairing.h"
#include "exchange/capture/Pcapng.h"
#include "exchange/session/AdapterSession.h"
#include "protocol/FrameSplitter.h"
#include "protocol/Line.h"

namespace exchange {

// Above this the adapter's latency timer blurs every time of the capture
// (the same limit the adapters page warns at).
inline constexpr int CaptureLatencyLimitMs = 4;
// The most bytes one capture read takes.
inline constexpr std::size_t CaptureReadBytes = 4096;

struct CaptureSettings {
  std::string device;
  protocol::LineSetting line;
  unsigned idleCharacters = protocol::DefaultIdleCharacters;
  CaptureTime window = DefaultPairingWindow;
};

// What every capture file and output starts with.
struct CaptureHeader {
  std::string device;
  protocol::LineSetting line;
  unsigned idleCharacters = 0;
  d2xx::CaptureMarks marks = d2xx::CaptureMarks::None;
  std::optional<int> latencyTimerMs;
  // Wall-clock time of the capture clock's zero, in ns since 1970.
  std::int64_t wallNsAtZero = 0;

  bool LatencyTooHigh() const { return latencyTimerMs && *latencyTimerMs > CaptureLatencyLimitMs; }
  // "250000 8N2".
  std::string LineText() const;
  // The header as lines (each ending in '\n'): adapter, line, marks, latency
  // timer, and a warning line when the timer is above the limit.
  std::string Text() const;
};

// A frame, noise run or break, numbered from 1 in capture order.
struct CaptureRecord {
  std::uint64_t sequence = 0;
  protocol::SplitEvent event;
  PcapDirection direction = PcapDirection::Unknown;
  std::int64_t wallNsAtZero = 0;
  bool breaksSeen = false;
};

// A paired exchange, an unanswered request, or an orphan reply.
struct ExchangeRecord {
  HeardExchange exchange;
  std::int64_t wallNsAtZero = 0;
};

// Wall-clock nanoseconds since 1970, now.
std::int64_t WallNsNow();

// How a capture's line is split: its character time and idle gap, and its
// breaks as 0x00 bytes where the line cannot mark them.
protocol::SplitterSettings SplitterSettingsOf(const CaptureSettings& settings, d2xx::CaptureMarks marks);

// The marks of a capture read as the splitter takes them (in `marks`,
// emptied first).
void StreamMarksOf(const d2xx::CaptureChunk& chunk, std::vector<protocol::StreamMark>& marks);

class Capture {
 public:
  explicit Capture(CaptureSettings settings);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Opens the adapter and sets its line; false with the reason ("FT_OpenEx:
  // device not found ...").
  bool Open(std::string& error);
  // After the adapter failed: opens it again, on the same clock, only when it
  // is the same adapter (its identity: serial number, USB path or device);
  // false with the reason otherwise. What comes after continues the capture.
  bool Reopen(std::string& error);
  bool IsOpen() const { return session_.IsOpen(); }
  const CaptureHeader& Header() const { return header_; }
  const CaptureSettings& Settings() const { return settings_; }

  // One capture read, waiting at most until `deadline`: appends the records
  // it completed. False with the reason when the adapter failed (it is then
  // closed; what was pending is finished into the records first).
  bool Step(std::chrono::steady_clock::time_point deadline, std::vector<CaptureRecord>& records,
            std::vector<ExchangeRecord>& exchanges, std::string& error);
  // Ends what is pending and closes the adapter.
  void Finish(std::vector<CaptureRecord>& records, std::vector<ExchangeRecord>& exchanges);

  // Any thread: the capture's owner sees StopRequested() and finishes.
  void Stop() { stop_.store(true); }
  bool StopRequested() const { return stop_.load(); }

  const PairingCounts& Counts() const { return pairing_.Counts(); }
  // How long the capture has listened.
  CaptureTime Heard() const;
  // The line-setting hint for what was heard so far (empty while all is well).
  std::string LineHint() const;
  std::uint64_t BytesIn() const { return splitter_.BytesIn(); }

  // The time of a steady-clock instant on the capture's clock.
  CaptureTime CaptureTimeOf(std::chrono::steady_clock::time_point t) const { return t - zero_; }

 private:
  void Take(std::vector<protocol::SplitEvent>& events, std::vector<CaptureRecord>& records,
            std::vector<ExchangeRecord>& exchanges);
  void Close();
  bool OpenAdapter(std::string& error);

  CaptureSettings settings_;
  // The adapter first opened, which a reopen must match.
  AdapterSession session_;
  CaptureHeader header_;
  protocol::FrameSplitter splitter_;
  Pairing pairing_;
  std::chrono::steady_clock::time_point zero_;
  std::uint64_t sequence_ = 0;
  d2xx::CaptureChunk chunk_;
  std::vector<protocol::StreamMark> marks_;
  std::vector<protocol::SplitEvent> events_;
  std::vector<HeardExchange> heard_;
  std::atomic<bool> stop_{false};
};

}  // namespace exchange
