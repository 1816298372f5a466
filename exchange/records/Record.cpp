/*
 * Turns the outcome of an exchange into a Record and gives the texts that explain it. MakeRecord
 * joins the sent and received bytes, decodes the reply, judges it against the expectations and,
 * where the reply is not the expected one, keeps a text with the wanted and the received value.
 * Detail later builds its line from those stored results, so a record can explain itself without
 * the run that made it. NowMs and IsoTime supply and print the wall-clock times.
 */
#include "exchange/records/Record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "protocol/HexText.h"

namespace exchange {

std::string Record::Detail() const {
  if (failure) return failure->Text();
  if (judgement.verdict == protocol::Verdict::UnexpectedReply) {
    return "the reply's " + std::string(protocol::ExpectFieldName(judgement.field)) + " is not the expected one" +
           (mismatch ? ": " + *mismatch : std::string());
  }
  // The reply did become whole, but the decoded state is what had come by the timeout, so it is
  // not a frame. With completeUs 12000 and timeoutUs 10000 the text ends "12000 us after the
  // write, after the 10000 us timeout".
  if (completeUs != NotSeen && reply.state != protocol::ReplyState::Frame) {
    // A record kept without its run's timeout does not name it.
    return "late: the reply was whole " + std::to_string(completeUs) + " us after the write, after the " +
           (timeoutUs > 0 ? std::to_string(timeoutUs) + " us " : std::string()) + "timeout";
  }
  if (judgement.verdict == protocol::Verdict::StaleReply) {
    return "the reply's transaction " + std::to_string(reply.header.transaction) + " is not the request's " +
           std::to_string(RequestFrame().header.transaction) + ": a late answer to an earlier request";
  }
  return {};
}

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string line = protocol::HexLine(bytes);
  // Drops the last character of HexLine's text; the check matters because pop_back on an empty
  // string is undefined.
  if (!line.empty()) line.pop_back();
  return line.empty() ? std::string("no data") : line;
}

// "expected 3, received 4": the values an unexpected reply failed on.
std::string Mismatch(const Record& r, const protocol::Expectations& e) {
  using protocol::ExpectField;
  const protocol::FrameHeader& got = r.reply.header;
  const auto pair = [](const std::string& want, const std::string& have) {
    return "expected " + want + ", received " + have;
  };
  switch (r.judgement.field) {
    case ExpectField::Expect: return "expected no reply, received one";
    case ExpectField::Transaction:
      // Without an expected transaction of its own, the request's is the one wanted: sent with 7
      // and answered with 8, this reads "expected 7, received 8".
      return pair(std::to_string(e.transaction ? *e.transaction : r.RequestFrame().header.transaction),
                  std::to_string(got.transaction));
    case ExpectField::Command: return pair(std::to_string(e.command.value_or(0)), std::to_string(got.command));
    case ExpectField::Extension: return pair(std::to_string(e.extension.value_or(0)), std::to_string(got.extension));
    // The vector value_or returns lives until the whole expression ends, so the span that Hex
    // takes of it stays valid.
    case ExpectField::Data: return pair(Hex(e.data.value_or(std::vector<std::uint8_t>{})), Hex(r.ReplyData()));
    case ExpectField::DataPrefix:
      return pair(Hex(e.dataPrefix.value_or(std::vector<std::uint8_t>{})) + "...", Hex(r.ReplyData()));
    case ExpectField::Length: return pair(std::to_string(e.length.value_or(0)), std::to_string(r.reply.frameLength));
    case ExpectField::None: break;
  }
  return {};
}

}  // namespace

// Fills in only what the exchange's result holds. The index, the timings, the timeout, the dropped
// bytes and the corruption keep their defaults here and are left to the caller.
Record MakeRecord(const ExchangeResult& result) {
  Record record;
  record.timeMs = result.timeMs;
  record.adapter = result.adapter;
  record.bytes.reserve(result.request.size() + result.received.size());
  record.bytes.assign(result.request.begin(), result.request.end());
  record.bytes.insert(record.bytes.end(), result.received.begin(), result.received.end());
  // Must come before the decoding: Request() and Received() split the shared bytes at this size.
  record.requestSize = static_cast<std::uint16_t>(result.request.size());
  record.reply = result.decoded ? *result.decoded : protocol::DecodeReply(record.Received(), record.Request());
  record.transactionChecked = result.expect.staleCheck;
  record.expect = result.kept;
  if (result.failure) {
    record.failure = result.failure;
    record.judgement.verdict = protocol::Verdict::DeviceError;
  } else {
    const protocol::FrameHeader request =
        result.requestHeader ? *result.requestHeader : record.RequestFrame().header;
    record.judgement = protocol::Judge(request, record.reply, record.Received(), result.expect);
    if (record.judgement.verdict == protocol::Verdict::UnexpectedReply) {
      // Made after Judge, since Mismatch picks its values by the judgement's field.
      record.mismatch = std::make_shared<const std::string>(Mismatch(record, result.expect));
    }
  }
  return record;
}

std::string IsoTime(std::int64_t timeMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{timeMs}};
  // Floor, not truncation, keeps the time of day from going negative before 1970: -1 ms gives
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return text;
}

}  // namespace exchange
