#pragma once
// What a device on the bus says to a request: a table of answer rules, matched
// in order, the first match winning. A rule names the address it serves and
// what the request must carry (command, extension, data exactly or by its
// first bytes), and how it answers: the reply's command, extension and data
// (the request's own where left out), the turnaround, and a fault to put on
// the line instead of a good reply, on every match or every Nth.
//
// The simulated bus, a device behind a pseudo-terminal and a device served on a
// real adapter all answer through this one model. No clock, no I/O: the caller
// places the answer in time (AnswerScheduler) and puts it on its line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"

namespace sim {

// From the end of a request to the start of the device's break.
inline constexpr std::chrono::microseconds DefaultTurnaround{100};
// A late fault's delay when none is given, in milliseconds.
inline constexpr std::uint32_t DefaultLateMs = 50;
// What a noise fault sends instead of a reply: bytes with no frame start in
// them and no break byte either.
inline constexpr std::uint8_t NoiseByte = 0x55;

enum class FaultKind : std::uint8_t {
  None,
  NoReply,           // hears the request and says nothing
  BadChecksum,       // the reply with its checksum's low byte wrong
  Partial,           // only the first `amount` bytes of the reply
  Late,              // the reply `amount` ms after the turnaround
  Noise,             // `amount` bytes of noise instead of a reply
  WrongTransaction,  // the reply with another transaction than the request's
  WrongFrom,         // the reply from another address than the one asked
  EchoOnly,          // the request's own bytes back, and nothing else
};
inline constexpr std::size_t FaultKindCount = 9;

struct Fault {
  FaultKind kind = FaultKind::None;
  std::uint32_t amount = 0;
  friend bool operator==(const Fault&, const Fault&) = default;
};

// "none", "no-reply", "bad-checksum", "partial", "late", "noise",
// "wrong-transaction", "wrong-from", "echo-only".
std::string_view FaultName(FaultKind kind);
// "partial:3", "late:50", "none": as a table writes it.
std::string FaultText(const Fault& fault);
// A fault as a table or an option writes it; nothing with the reason in
// `error` when it is none of them.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);

struct DataMatch {
  enum class Kind : std::uint8_t { Any, Exact, Prefix };
  Kind kind = Kind::Any;
  std::vector<std::uint8_t> bytes;
  bool Matches(std::span<const std::uint8_t> data) const;
  friend bool operator==(const DataMatch&, const DataMatch&) = default;
};

struct AnswerRule {
  std::uint8_t to = 0;
  std::optional<std::uint8_t> command;
  std::optional<std::uint16_t> extension;
  DataMatch data;
  // Left out: the request's own.
  std::optional<std::uint8_t> replyCommand;
  std::optional<std::uint16_t> replyExtension;
  std::optional<std::vector<std::uint8_t>> replyData;
  std::chrono::microseconds delay = DefaultTurnaround;
  Fault fault;
  // The fault on every Nth match (1: every match).
  std::uint32_t every = 1;
  std::string comment;
  // Where the rule was written (a table's line), 0 when made in code.
  std::size_t line = 0;
  friend bool operator==(const AnswerRule&, const AnswerRule&) = default;
};

// One rule per address answering every request with the request's own
// command, extension and data: the simulated bus's devices.
std::vector<AnswerRule> EchoRules(std::span<const std::uint8_t> addresses);

// What a device puts on the line after a request.
struct Answer {
  enum class Outcome : std::uint8_t {
    NotServed,  // addressed to no address of this table (or the frame is not whole and right)
    NoRule,     // to a served address, but no rule matches
    Answered,   // a rule matched; `bytes` go on the line (none for no-reply)
  };
  Outcome outcome = Outcome::NotServed;
  // The device that answers: the address the request went to (on its own
  // clock, whatever address a wrong-from reply claims).
  std::uint8_t device = 0;
  // The rule that matched, from 0.
  std::size_t rule = 0;
  // The fault applied to this answer (None when the rule has one but this
  // match is not an Nth).
  Fault fault;
  // A break first, then `bytes`, `delay` after the request's end.
  bool sendBreak = false;
  std::vector<std::uint8_t> bytes;
  std::chrono::microseconds delay{0};
};

// A device answered by code instead of a table (a script's handler). Asked for
// each whole request to an address it serves, it gives the rule that answers
// this one (its reply fields, delay and fault, applied as a table's rule is),
// the bytes to put on the line instead (a break first, then them, after
// `delay`), or nothing for silence (no-rule).
struct ScriptedAnswer {
  AnswerRule rule;
  std::optional<std::vector<std::uint8_t>> bytes;
};
using AnswerScript = std::function<std::optional<ScriptedAnswer>(const protocol::FrameView& request)>;

class DeviceModel {
 public:
  DeviceModel() = default;
  explicit DeviceModel(std::vector<AnswerRule> rules);
  // Serves `addresses` through `script`; its answers count as the one rule
  // `rule` (its comment names the script in the records and the summary).
  DeviceModel(std::span<const std::uint8_t> addresses, AnswerScript script, AnswerRule rule);

  const std::vector<AnswerRule>& Rules() const { return rules_; }
  // The addresses some rule serves, ascending.
  std::vector<std::uint8_t> Addresses() const;
  bool Serves(std::uint8_t address) const;

  // `frame` is one whole frame as received, start byte through checksum. A
  // frame that is malformed or fails its checksum is heard by no device.
  Answer Respond(std::span<const std::uint8_t> frame);

  // How often each rule has matched.
  const std::vector<std::uint64_t>& Matches() const { return matches_; }

 private:
  // The answer of `rule` (matched `match` times) to `request`.
  static void Apply(const AnswerRule& rule, std::uint64_t match, const protocol::FrameView& request,
                    std::span<const std::uint8_t> frame, Answer& answer);

  AnswerScript script_;
  std::vector<AnswerRule> rules_;
  std::vector<std::uint64_t> matches_;
  std::vector<bool> served_ = std::vector<bool>(256, false);
};

}  // namespace sim
