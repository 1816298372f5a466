/*
 * Turns a decoded reply into one verdict by checks in a fixed order, where the first that applies
 * decides. Judge looks at what arrived, then the checksum, the addresses and the transaction, and
 * only then at the caller's expectations through FirstFailed. Reordering the checks changes which
 * verdict a reply with several faults gets.
 */
#include "protocol/Verdict.h"

#include <algorithm>
#include <array>

namespace protocol {
namespace {

// Indexed by the verdict's numeric value, so the order must follow the enum; at() throws for a
// value beyond the table.
constexpr std::array<std::string_view, VerdictCount> VerdictNames = {
    "ok", "no-reply", "partial", "bad-checksum", "not-for-us", "noise", "echo-only", "device-error", "unexpected-reply",
    "stale-reply", "adapter-gone", "adapter-back",
};

constexpr std::array<std::string_view, 8> FieldNames = {
    "", "expect", "transaction", "command", "extension", "data", "data_prefix", "length",
};

// The first expectation the reply fails, or None.
ExpectField FirstFailed(const FrameHeader& request, const FrameHeader& got, std::span<const std::uint8_t> data,
                        std::uint8_t length, const Expectations& expect) {
  // Expectations are tested in this order and only the first failure is named: a reply wrong in
  // both command and data reports Command.
  if (expect.sameTransaction && got.transaction != request.transaction) return ExpectField::Transaction;
  if (expect.transaction && got.transaction != *expect.transaction) return ExpectField::Transaction;
  if (expect.command && got.command != *expect.command) return ExpectField::Command;
  if (expect.extension && got.extension != *expect.extension) return ExpectField::Extension;
  if (expect.data && !std::ranges::equal(data, *expect.data)) return ExpectField::Data;
  // The size test must come first, since std::equal reads as many bytes from `data` as the prefix
  // has.
  if (expect.dataPrefix &&
      (data.size() < expect.dataPrefix->size() || !std::equal(expect.dataPrefix->begin(), expect.dataPrefix->end(), data.begin()))) {
    return ExpectField::DataPrefix;
  }
  if (expect.length && length != *expect.length) return ExpectField::Length;
  return ExpectField::None;
}

}  // namespace

std::string_view VerdictName(Verdict verdict) { return VerdictNames.at(static_cast<std::size_t>(verdict)); }

std::string_view ExpectFieldName(ExpectField field) { return FieldNames.at(static_cast<std::size_t>(field)); }

Judgement Judge(const FrameHeader& request, const DecodedReply& reply, std::span<const std::uint8_t> received,
                const Expectations& expect) {
  Judgement j;
  // Silence, or only our own echo, is what was asked for.
  if (expect.none && (reply.state == ReplyState::Nothing || reply.state == ReplyState::EchoOnly)) {
    j.verdict = Verdict::Ok;
    return j;
  }
  switch (reply.state) {
    case ReplyState::Nothing:
      j.verdict = Verdict::NoReply;
      return j;
    case ReplyState::EchoOnly:
      j.verdict = Verdict::EchoOnly;
      return j;
    case ReplyState::Noise:
      j.verdict = Verdict::Noise;
      return j;
    case ReplyState::Partial:
      j.verdict = Verdict::Partial;
      return j;
    case ReplyState::Frame:
      break;
  }
  // Tested before any header field is compared, because a damaged frame's addresses and
  // transaction may be wrong too.
  if (!reply.checksumOk) {
    j.verdict = Verdict::BadChecksum;
    return j;
  }
  // A reply mirrors the addresses: a request from 1 to 5 must be answered from 5 to 1.
  if (reply.header.destination != request.source || reply.header.source != request.destination) {
    j.verdict = Verdict::NotForUs;
    return j;
  }
  // Recorded before the verdict is chosen, so a reply accepted in spite of another transaction
  // still shows the difference.
  j.transactionDiffers = reply.header.transaction != request.transaction;
  // An explicit transaction expectation takes precedence over the stale check. For request 7 and
  // reply 6 the verdict is StaleReply, but with expect.transaction set to 6 the reply goes on to
  // the remaining checks.
  if (j.transactionDiffers && expect.staleCheck && !expect.sameTransaction && !expect.transaction) {
    j.verdict = Verdict::StaleReply;
    return j;
  }
  // The device answered this very request where it should have kept silent;
  // someone else's frame or a late answer is named for what it is above.
  if (expect.none) {
    j.verdict = Verdict::UnexpectedReply;
    j.field = ExpectField::Expect;
    return j;
  }
  j.field = FirstFailed(request, reply.header, ReplyData(reply, received), reply.frameLength, expect);
  j.verdict = j.field == ExpectField::None ? Verdict::Ok : Verdict::UnexpectedReply;
  return j;
}

}  // namespace protocol
