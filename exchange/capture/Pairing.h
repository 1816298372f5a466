#pragma once
// Exchanges out of the frames heard on a bus we do not drive.
//
// A frame with a right checksum opens a request. A frame from the request's
// destination back to its source, with the same transaction, that starts
// within the window after the request ended is its reply: one exchange, with
// the turnaround (reply start - request end) and the reply time (reply end -
// request end, as a run's "complete" time). A request that no reply follows
// within the window is no-reply. A frame that answers nothing is an orphan: it
// reverses a request whose window had passed (whether that request was still
// waiting or had been told no-reply already), or it goes to an address known
// to be a master (one whose requests were answered) from one that is not.
//
// Exchanges come out in the order of their first byte (the request's, an
// orphan's own): one settled early waits for every request that began before
// it to be settled too.
//
// A reply whose checksum fails still ends its request when its header matches
// (the exchange's verdict is then bad-checksum); such a frame never opens a
// request. Partial frames, noise and breaks are counted, never paired.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"

namespace exchange {

using protocol::CaptureTime;

// The program's own reply window.
inline constexpr CaptureTime DefaultPairingWindow = std::chrono::milliseconds(20);
// Requests waiting for their reply at once; past this the oldest is no-reply.
inline constexpr std::size_t MaxOpenRequests = 1024;
// Requests told no-reply that a late reply may still name (it is then an
// orphan, not a request); past this the oldest is forgotten.
inline constexpr std::size_t MaxUnansweredKept = 1024;
// Settled exchanges waiting for an older request's fate; past this the
// oldest open request is no-reply, so what waits behind it can go.
inline constexpr std::size_t MaxHeldExchanges = 65536;

// A frame as pairing keeps it.
struct HeardFrame {
  // The caller's number for the frame (its packet, its record), handed back.
  std::uint64_t sequence = 0;
  protocol::FrameHeader header;
  protocol::FrameVerdict verdict = protocol::FrameVerdict::Ok;
  CaptureTime start{0};
  CaptureTime end{0};
};

enum class ExchangeKind : std::uint8_t { Answered, NoReply, Orphan };

struct HeardExchange {
  ExchangeKind kind = ExchangeKind::Answered;
  HeardFrame request;  // Answered, NoReply
  HeardFrame reply;    // Answered, Orphan
  // Answered only: reply start - request end, and reply end - request end.
  CaptureTime turnaround{0};
  CaptureTime replyTime{0};
};

// "ok" or "bad-checksum" (an answered exchange, by its reply), "no-reply",
// "orphan".
std::string_view ExchangeName(const HeardExchange& exchange);

// Counts of what was heard; by address, each address's frames and the
// exchanges it was the device of (answered, no-reply) or the orphan's sender.
struct AddressCounts {
  std::uint64_t framesFrom = 0;
  std::uint64_t framesTo = 0;
  std::uint64_t answered = 0;
  std::uint64_t noReply = 0;
  std::uint64_t orphans = 0;
};

struct PairingCounts {
  // Events by verdict.
  std::uint64_t ok = 0;
  std::uint64_t badChecksum = 0;
  std::uint64_t partial = 0;
  std::uint64_t noise = 0;
  std::uint64_t noiseBytes = 0;
  std::uint64_t breaks = 0;
  // Exchanges by verdict.
  std::uint64_t answered = 0;
  std::uint64_t badReplies = 0;
  std::uint64_t noReply = 0;
  std::uint64_t orphans = 0;
  // Whole frames with a right checksum, by address (to and from).
  std::array<AddressCounts, 256> byAddress{};

  std::uint64_t Frames() const { return ok + badChecksum + partial; }
  // Of everything heard as a frame or a noise run, the share that was a frame
  // with a right checksum (0..1; 0 when nothing was heard).
  double ValidShare() const;
};

// The rates a line is most often set to, slowest first.
inline constexpr std::array<int, 9> CommonBaudRates{9600, 19200, 38400, 57600, 115200, 230400, 250000, 500000, 1000000};
// Below this share of valid frames after LineCheckAfter, the line setting is
// probably wrong; fewer than LineCheckMinHeard frames and noise runs say
// nothing.
inline constexpr double LineSettingValidShare = 0.5;
inline constexpr CaptureTime LineCheckAfter = std::chrono::seconds(1);
inline constexpr std::uint64_t LineCheckMinHeard = 8;

// When the line setting is probably wrong: one plain sentence saying so, with
// the common rates to try (the current one left out); empty otherwise. `heard`
// is how long the capture has listened, `baud` the rate it listens at.
std::string LineSettingHint(const PairingCounts& counts, CaptureTime heard, int baud);

struct PairingSettings {
  // How long after a request's end its reply may start.
  CaptureTime window = DefaultPairingWindow;
};

class Pairing {
 public:
  explicit Pairing(PairingSettings settings = {});

  // One event of the splitter, in order, with the caller's number for it.
  // Appends the exchanges it settled to `out` (a reply's, and those of
  // requests whose window has passed by the event's start) once nothing
  // older is open.
  void Add(const protocol::SplitEvent& event, std::uint64_t sequence, std::vector<HeardExchange>& out);
  // Requests whose window has passed at `now` are no-reply (call when the
  // line is quiet, so they are not held until the next frame).
  void Flush(CaptureTime now, std::vector<HeardExchange>& out);
  // The end of the capture: every open request is no-reply.
  void Finish(std::vector<HeardExchange>& out);

  const PairingCounts& Counts() const { return counts_; }
  std::size_t OpenRequests() const { return open_.size(); }
  // Settled exchanges waiting for an older one.
  std::size_t HeldExchanges() const { return held_.size(); }
  // Whether requests from `address` have been answered: frames from it go
  // master to device, frames to it device to master.
  bool KnownMaster(std::uint8_t address) const { return master_[address]; }

 private:
  void AddEvent(const protocol::SplitEvent& event, std::uint64_t sequence);
  void Close(std::deque<HeardFrame>::iterator request);
  void Expire(CaptureTime now);
  // Settles `exchange`: held until every older request is settled.
  void Settle(const HeardExchange& exchange);
  // Hands out, oldest first, the held exchanges no open request is older than.
  void Release(std::vector<HeardExchange>& out);
  // Whether `frame` answers a request told no-reply (forgetting it if so).
  bool AnswersUnanswered(const HeardFrame& frame);

  PairingSettings settings_;
  PairingCounts counts_;
  // Requests waiting for their reply, oldest first.
  std::deque<HeardFrame> open_;
  // Requests told no-reply, oldest first.
  std::deque<HeardFrame> unanswered_;
  // Settled exchanges by their first byte, waiting for an older request.
  std::deque<HeardExchange> held_;
  // Addresses whose requests were answered.
  std::array<bool, 256> master_{};
};

}  // namespace exchange
