/*
 * Sorts the records of a scan by address, then puts the result into words. Each record adds at
 * most one address to one list: answered, late, or wrong under its verdict. Late answers are
 * weighed against the answered ones only when the text is made, so the order of records does not
 * matter there.
 */
#include "exchange/runs/ScanTally.h"

#include <algorithm>
#include <optional>

namespace exchange {
namespace {

using protocol::Verdict;

void AddOnce(std::vector<std::uint8_t>& addresses, std::uint8_t a) {
  if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
}

bool Has(const std::vector<std::uint8_t>& addresses, std::uint8_t a) {
  return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
}

// The address a whole, right reply to our source came from when the scan
// asked another one: an answer that missed its own timeout.
std::optional<std::uint8_t> LateAnswerer(const Record& r) {
  // With a bad checksum the source address itself may be damaged, so it credits nobody.
  if (r.reply.state != protocol::ReplyState::Frame || !r.reply.checksumOk) return std::nullopt;
  const Verdict v = r.Verdict();
  if (v != Verdict::NotForUs && v != Verdict::StaleReply) return std::nullopt;
  if (r.reply.header.destination != r.RequestFrame().header.source) return std::nullopt;
  return r.reply.header.source;
}

// Verdicts where the addressed device sent something, but not a right reply.
bool AnsweredWrong(Verdict v) {
  switch (v) {
    case Verdict::Partial:
    case Verdict::BadChecksum:
    case Verdict::NotForUs:
    case Verdict::Noise:
    case Verdict::UnexpectedReply:
    case Verdict::StaleReply: return true;
    default: return false;
  }
}

std::string AddressText(const std::vector<std::uint8_t>& addresses) {
  std::string list;
  for (const std::uint8_t a : addresses) list += (list.empty() ? "" : ", ") + std::to_string(a);
  return list.empty() ? std::string("none") : list;
}

}  // namespace

void ScanTally::Add(const Record& r) {
  const std::uint8_t asked = r.RequestFrame().header.destination;
  if (r.Verdict() == Verdict::Ok) {
    AddOnce(answered_, asked);
    return;
  }
  // Asked 6 but heard 5: 5 goes in as late and 6 gets no entry. A stale reply from 6 itself falls
  // through and counts as an error of 6.
  if (const std::optional<std::uint8_t> a = LateAnswerer(r); a && *a != asked) {
    AddOnce(late_, *a);
    return;
  }
  // The verdict's number is the index, so it must stay below the array's size; Text() casts it
  // back.
  if (AnsweredWrong(r.Verdict())) AddOnce(withErrors_[static_cast<std::size_t>(r.Verdict())], asked);
}

std::string ScanTally::Text() const {
  std::string text = "answered: " + AddressText(answered_) + '\n';
  // Late answers never count for the address they arrived under.
  std::vector<std::uint8_t> late = late_;
  // Done on a copy: late 5 and 6 with 5 answered leaves only 6.
  std::erase_if(late, [&](std::uint8_t a) { return Has(answered_, a); });
  if (!late.empty()) text += "answered late: " + AddressText(late) + " (after the timeout; try a longer one)\n";
  std::string errors;
  for (std::size_t v = 0; v < withErrors_.size(); ++v) {
    if (withErrors_[v].empty()) continue;
    if (!errors.empty()) errors += "; ";
    errors += std::string(protocol::VerdictName(static_cast<Verdict>(v))) + " " + AddressText(withErrors_[v]);
  }
  if (!errors.empty()) text += "answered with errors: " + errors + '\n';
  return text;
}

}  // namespace exchange
