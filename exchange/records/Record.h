#pragma once
// The record of one exchange: what was sent, what came back, what it means and
// how long it took. Writers turn records into text, CSV, JSON Lines and JUnit;
// the workbench keeps them in its table.
//
// Kept small for runs of millions: the request and the received bytes share
// one allocation, the decoded reply is positions into the received bytes, the
// adapter's name is shared by every record of a run, and a failure's text is
// allocated only when there is one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/d2xx/Result.h"
#include "protocol/Frame.h"
#include "protocol/Reply.h"
#include "protocol/Verdict.h"

namespace exchange {

// A microsecond timing that was not seen (no reply byte, reply never whole).
inline constexpr std::int32_t NotSeen = -1;

// The driver call that failed: the exact text of its error box and the OS
// reason shown under it.
using DeviceFailure = d2xx::Failure;

// When an exchange's bytes were on the line, as the run measured them, for
// a capture of the run: the request's start on the wall clock, and from it
// the starts of what came back (the reads bound each byte's end: the last
// byte of a read had ended when the read returned, the one before it a
// character earlier, and so on).
struct LineTimes {
  // The request's first byte began: microseconds since 1970-01-01 UTC; 0
  // when nothing was sent.
  std::int64_t requestUs = 0;
  // A break went out right before the request.
  bool breakBefore = false;
  // From the request's start, in microseconds, where each began: the first
  // byte after our own echo, the reply's frame (whole or cut), and the first
  // byte after a whole frame; NotSeen where there is none.
  std::int32_t receivedUs = -1;
  std::int32_t frameUs = -1;
  std::int32_t afterUs = -1;
};

struct Record {
  // Wall clock when the exchange began: milliseconds since 1970-01-01 UTC.
  std::int64_t timeMs = 0;
  // Position in the run, from 0, and the request of the run it came from (the
  // frame list's row, counted from 0 without header and comments; the
  // address's place in a scan).
  std::uint32_t index = 0;
  std::uint32_t requestIndex = 0;
  // The adapter as given to the run (description or port name).
  std::shared_ptr<const std::string> adapter;

  // The request frame as sent, then every byte read after it.
  std::vector<std::uint8_t> bytes;
  std::uint16_t requestSize = 0;

  protocol::DecodedReply reply;
  protocol::Judgement judgement;

  // From the end of the write to the first reply byte seen, and to the reply
  // complete; NotSeen when that never happened.
  std::int32_t firstByteUs = NotSeen;
  std::int32_t completeUs = NotSeen;
  // The exchange's own wall time, from its first driver call to its last.
  std::int32_t wallUs = 0;
  // How long the reply was waited for (the run's timeout or window); a reply
  // whole only after it is late, and judged by what had come by then.
  std::int32_t timeoutUs = 0;
  LineTimes line;
  // Bytes that waited in the receive queue right before the request went out
  // (a late answer to an earlier one), dropped unread.
  std::uint32_t droppedBefore = 0;
  // Whether a reply with another transaction than the request's fails as
  // stale; off only for devices that do not echo the transaction.
  bool transactionChecked = true;
  // The corruption the request was sent with ("bad-checksum", "gap:200"),
  // empty when it went out whole; the request's bytes are those sent.
  std::string corruption;

  // Set for device-error only.
  std::shared_ptr<const DeviceFailure> failure;
  // What the request asked of its reply, where it asked anything (shared by
  // every record of the same request).
  std::shared_ptr<const protocol::Expectations> expect;
  // Set for unexpected-reply only: the values it failed on ("expected 3,
  // received 4").
  std::shared_ptr<const std::string> mismatch;

  std::span<const std::uint8_t> Request() const { return std::span(bytes).first(requestSize); }
  std::span<const std::uint8_t> Received() const { return std::span(bytes).subspan(requestSize); }
  // The request's fields, read back from its bytes.
  protocol::FrameView RequestFrame() const { return protocol::ReadFrame(Request()); }
  // The reply frame and its data, empty when no whole frame came back.
  std::span<const std::uint8_t> ReplyFrame() const { return protocol::ReplyFrameBytes(reply, Received()); }
  std::span<const std::uint8_t> ReplyData() const { return protocol::ReplyData(reply, Received()); }

  protocol::Verdict Verdict() const { return judgement.verdict; }
  bool Passed() const { return judgement.Passed(); }
  std::string_view AdapterName() const { return adapter ? std::string_view(*adapter) : std::string_view(); }
  // Why the exchange failed, on one line: a driver call's text and reason
  // ("text: reason"), or the expectation a reply failed; empty otherwise.
  std::string Detail() const;
};

// "2026-12-22T04:15:03.123Z"
std::int64_t NowMs();
std::string IsoTime(std::int64_t timeMs);

// The one way a record is made, by a run and by the window's Send alike: the
// request as sent, what was read after it, the driver failure if a call
// failed (the verdict is then device-error), and what the reply must be.
struct ExchangeResult {
  std::int64_t timeMs = 0;
  std::shared_ptr<const std::string> adapter;
  std::span<const std::uint8_t> request;
  std::span<const std::uint8_t> received;
  std::shared_ptr<const DeviceFailure> failure;
  protocol::Expectations expect;
  // The same expectations kept for the record; null when the request asked
  // nothing of its reply.
  std::shared_ptr<const protocol::Expectations> kept;
  // What the engine already knows, so the record need not work it out again:
  // the request's fields (a request sent whole) and `received` decoded.
  std::optional<protocol::FrameHeader> requestHeader;
  std::optional<protocol::DecodedReply> decoded;
};
Record MakeRecord(const ExchangeResult& result);

}  // namespace exchange
