#pragma once
// The verdict of one exchange: what came back, judged against what was asked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/Reply.h"

namespace protocol {

enum class Verdict : std::uint8_t {
  Ok,
  NoReply,          // nothing at all
  Partial,          // a frame started and its length was not reached
  BadChecksum,
  NotForUs,         // a valid frame, but not to our source or not from the device we addressed
  Noise,            // bytes, but no frame start
  EchoOnly,         // only our own request came back
  DeviceError,      // a driver call failed
  UnexpectedReply,  // a valid reply that failed an expectation
  StaleReply,       // a valid reply from the device, but to another request (its transaction)
  // Not verdicts of an exchange: the adapter went away (once per outage),
  // and came back (the same adapter, after the gap).
  AdapterGone,
  AdapterBack,
};
inline constexpr std::size_t VerdictCount = 12;

// An outage's record rather than an exchange's.
constexpr bool IsAdapterEvent(Verdict v) { return v == Verdict::AdapterGone || v == Verdict::AdapterBack; }

// "ok", "no-reply", "partial", "bad-checksum", "not-for-us", "noise",
// "echo-only", "device-error", "unexpected-reply", "stale-reply",
// "adapter-gone", "adapter-back".
std::string_view VerdictName(Verdict verdict);

// The field an unexpected reply failed on.
enum class ExpectField : std::uint8_t { None, Expect, Transaction, Command, Extension, Data, DataPrefix, Length };
// "", "expect", "transaction", "command", "extension", "data", "data_prefix", "length".
std::string_view ExpectFieldName(ExpectField field);

// What a run may ask of the reply to one request. Values stand as the reply
// must carry them; "the request's own" is resolved when the request is made.
struct Expectations {
  // The address must stay silent (nothing, or only our echo, comes back).
  bool none = false;
  // The reply's transaction must be the request's (unexpected-reply when not).
  bool sameTransaction = false;
  // A reply with another transaction than the request's is a late answer to
  // an earlier request (stale-reply), unless the row names the transaction it
  // expects or the device does not echo transactions.
  bool staleCheck = true;
  std::optional<std::uint8_t> transaction;
  std::optional<std::uint8_t> command;
  std::optional<std::uint16_t> extension;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::vector<std::uint8_t>> dataPrefix;
  // The reply frame's length field.
  std::optional<std::uint8_t> length;

  friend bool operator==(const Expectations&, const Expectations&) = default;
};

struct Judgement {
  Verdict verdict = Verdict::NoReply;
  ExpectField field = ExpectField::None;
  // A valid reply whose transaction is not the request's.
  bool transactionDiffers = false;

  bool Passed() const { return verdict == Verdict::Ok; }
  friend bool operator==(const Judgement&, const Judgement&) = default;
};

// Judges a decoded reply to `request` (the header as sent) against `expect`.
// Never DeviceError: the engine gives that when a driver call fails.
Judgement Judge(const FrameHeader& request, const DecodedReply& reply, std::span<const std::uint8_t> received,
                const Expectations& expect);

}  // namespace protocol
