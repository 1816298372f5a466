/*
 * Decides what a simulated device sends back for one received frame, and turns faults into text
 * and back. Respond checks the frame, asks the script or takes the first matching rule, counts the
 * match and hands the rule to Apply, which builds the reply and spoils it as the fault demands.
 * Nothing is sent here: the Answer carries the bytes, break flag and delay to the caller. The
 * counts in matches_ last between requests and decide when a periodic fault strikes.
 */
#include "sim/DeviceModel.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "protocol/Frame.h"

namespace sim {
namespace {

// In the order of FaultKind: FaultName indexes by the enumerator and ParseFault casts the position
// found back to one, so a new kind needs its name at the same place.
constexpr std::array<std::string_view, FaultKindCount> FaultNames = {
    "none", "no-reply", "bad-checksum", "partial", "late", "noise", "wrong-transaction", "wrong-from", "echo-only",
};

bool TakesAmount(FaultKind k) { return k == FaultKind::Partial || k == FaultKind::Late || k == FaultKind::Noise; }

// The longest a late fault may wait, in milliseconds: a minute.
constexpr std::uint32_t MaxLateMs = 60'000;

}  // namespace

std::string_view FaultName(FaultKind kind) { return FaultNames[static_cast<std::size_t>(kind)]; }

std::string FaultText(const Fault& fault) {
  std::string text(FaultName(fault.kind));
  if (TakesAmount(fault.kind)) text += ":" + std::to_string(fault.amount);
  return text;
}

// Reads what FaultText writes. "late:250" splits into late and 250; a bare "late" takes
// DefaultLateMs, while "partial" or "late:" is refused. error is written only on failure.
std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const auto it = std::find(FaultNames.begin(), FaultNames.end(), name);
  if (it == FaultNames.end()) {
    error = "expected a fault: none, no-reply, bad-checksum, partial:N, late:MS, noise:N, wrong-transaction, "
            "wrong-from or echo-only";
    return std::nullopt;
  }
  Fault fault;
  fault.kind = static_cast<FaultKind>(it - FaultNames.begin());
  if (!TakesAmount(fault.kind)) {
    if (colon != std::string_view::npos) {
      error = "expected " + std::string(name) + " without a number";
      return std::nullopt;
    }
    return fault;
  }
  if (colon == std::string_view::npos && fault.kind == FaultKind::Late) {
    fault.amount = DefaultLateMs;
    return fault;
  }
  const std::string_view number = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  const std::uint32_t max = fault.kind == FaultKind::Late ? MaxLateMs : static_cast<std::uint32_t>(protocol::MaxFrameLength);
  // from_chars stops at the first character that is no digit, so ptr must reach the end: "5x"
  // fails. Overflow shows in ec.
  if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() || value < 1 || value > max) {
    error = fault.kind == FaultKind::Late
                ? "expected late:MS with MS from 1 to " + std::to_string(max)
                : "expected " + std::string(name) + ":N with N bytes from 1 to " + std::to_string(max);
    return std::nullopt;
  }
  fault.amount = value;
  return fault;
}

bool DataMatch::Matches(std::span<const std::uint8_t> data) const {
  switch (kind) {
    case Kind::Any: return true;
    case Kind::Exact: return std::equal(data.begin(), data.end(), bytes.begin(), bytes.end());
    // The size test must come first, as std::equal here reads bytes.size() bytes of data
    // unchecked. An empty prefix matches any data, an empty Exact only empty data.
    case Kind::Prefix: return data.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), data.begin());
  }
  return false;
}

std::vector<AnswerRule> EchoRules(std::span<const std::uint8_t> addresses) {
  std::vector<AnswerRule> rules;
  for (const std::uint8_t a : addresses) {
    AnswerRule r;
    r.to = a;
    rules.push_back(r);
  }
  return rules;
}

// matches_ is sized from rules_, as the parameter has been moved from, so rules_ must be declared
// before it in the class.
DeviceModel::DeviceModel(std::vector<AnswerRule> rules) : rules_(std::move(rules)), matches_(rules_.size(), 0) {
  for (const AnswerRule& r : rules_) served_[r.to] = true;
}

// Scripted answers share the one counter, whichever address they serve.
DeviceModel::DeviceModel(std::span<const std::uint8_t> addresses, AnswerScript script, AnswerRule rule)
    : script_(std::move(script)), rules_{std::move(rule)}, matches_(1, 0) {
  for (const std::uint8_t a : addresses) served_[a] = true;
}

std::vector<std::uint8_t> DeviceModel::Addresses() const {
  std::vector<std::uint8_t> result;
  for (std::size_t a = 0; a < served_.size(); ++a) {
    if (served_[a]) result.push_back(static_cast<std::uint8_t>(a));
  }
  return result;
}

bool DeviceModel::Serves(std::uint8_t address) const { return served_[address]; }

Answer DeviceModel::Respond(std::span<const std::uint8_t> frame) {
  Answer answer;
  const protocol::FrameView request = protocol::ReadFrame(frame);
  // One whole frame and nothing more, with its checksum right, to us.
  if (request.state != protocol::FrameState::Whole || request.bytes.size() != frame.size()) return answer;
  if (!request.checksumOk || !served_[request.header.destination]) return answer;

  if (script_) {
    std::optional<ScriptedAnswer> scripted = script_(request);
    if (!scripted) {
      answer.outcome = Answer::Outcome::NoRule;
      return answer;
    }
    answer.outcome = Answer::Outcome::Answered;
    // Counted before the bytes are looked at, so ready-made answers advance a rule's every too:
    // after one of them, a rule with every 2 faults at once.
    const std::uint64_t match = ++matches_[0];
    if (scripted->bytes) {
      answer.sendBreak = true;
      answer.bytes = std::move(*scripted->bytes);
      answer.delay = scripted->rule.delay;
      return answer;
    }
    Apply(scripted->rule, match, request, frame, answer);
    return answer;
  }
  const protocol::FrameHeader& h = request.header;
  answer.device = h.destination;
  // The first match wins, so a narrow rule must stand before a general one for the same address or
  // it is never reached.
  const auto it = std::find_if(rules_.begin(), rules_.end(), [&](const AnswerRule& r) {
    return r.to == h.destination && (!r.command || *r.command == h.command) &&
           (!r.extension || *r.extension == h.extension) && r.data.Matches(request.data);
  });
  if (it == rules_.end()) {
    answer.outcome = Answer::Outcome::NoRule;
    return answer;
  }
  answer.outcome = Answer::Outcome::Answered;
  answer.rule = static_cast<std::size_t>(it - rules_.begin());
  Apply(*it, ++matches_[answer.rule], request, frame, answer);
  return answer;
}

void DeviceModel::Apply(const AnswerRule& rule, std::uint64_t match, const protocol::FrameView& request,
                        std::span<const std::uint8_t> frame, Answer& answer) {
  const protocol::FrameHeader& h = request.header;
  // Matches count from 1: with every 3 the fault strikes at 3, 6 and 9. Testing for 0 or 1 first
  // also keeps 0 out of the modulo.
  if (rule.every <= 1 || match % rule.every == 0) answer.fault = rule.fault;
  answer.delay = rule.delay;

  protocol::FrameHeader header;
  header.destination = h.source;
  header.source = h.destination;
  header.transaction = h.transaction;
  header.command = rule.replyCommand.value_or(h.command);
  header.extension = rule.replyExtension.value_or(h.extension);
  const std::span<const std::uint8_t> data =
      rule.replyData ? std::span<const std::uint8_t>(*rule.replyData) : request.data;
  // The table refuses a reply too long for a frame; a request's own data always fits.
  const std::size_t size = std::min(data.size(), protocol::MaxDataBytes);

  switch (answer.fault.kind) {
    // This case and the next two leave before a frame is built or the break set. NoReply adds no
    // bytes, yet the outcome stays Answered and the match is counted.
    case FaultKind::NoReply: return;
    case FaultKind::EchoOnly: answer.bytes.assign(frame.begin(), frame.end()); return;
    case FaultKind::Noise: answer.bytes.assign(answer.fault.amount, NoiseByte); return;
    // Changed before MakeFrame, so the frame is built with the wrong number; 255 wraps to 0.
    case FaultKind::WrongTransaction: header.transaction = static_cast<std::uint8_t>(h.transaction + 1); break;
    case FaultKind::WrongFrom: header.source = static_cast<std::uint8_t>(h.destination + 1); break;
    // Comes on top of the rule's own delay: 20 ms with late:100 makes 120.
    case FaultKind::Late: answer.delay += std::chrono::milliseconds(answer.fault.amount); break;
    case FaultKind::None:
    case FaultKind::BadChecksum:
    case FaultKind::Partial: break;
  }
  answer.sendBreak = true;
  answer.bytes = protocol::MakeFrame(header, data.first(size));
  // Flipping a bit changes the last byte whatever it was.
  if (answer.fault.kind == FaultKind::BadChecksum) answer.bytes.back() ^= 0x01;
  // Of a 12-byte frame, partial:5 leaves 5 bytes and partial:20 leaves 11.
  if (answer.fault.kind == FaultKind::Partial) {
    // Never the whole frame: a partial reply stops short of its length.
    answer.bytes.resize(std::min<std::size_t>(answer.fault.amount, answer.bytes.size() - 1));
  }
}

}  // namespace sim
