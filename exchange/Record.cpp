#include "exchange/Record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace exchange {

std::string Record::Detail() const {
  if (failure) return failure->detail.empty() ? failure->text : failure->text + ": " + failure->detail;
  if (judgement.verdict == protocol::Verdict::UnexpectedReply) {
    return "the reply's " + std::string(protocol::ExpectFieldName(judgement.field)) + " is not the expected one";
  }
  if (judgement.verdict == protocol::Verdict::StaleReply) {
    return "the reply's transaction " + std::to_string(reply.header.transaction) + " is not the request's " +
           std::to_string(RequestFrame().header.transaction) + ": a late answer to an earlier request";
  }
  return {};
}

// Wall time, which can jump when the system clock is set; Run measures durations with a steady
// clock instead.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Record MakeRecord(const ExchangeResult& result) {
  Record record;
  record.timeMs = result.timeMs;
  record.adapter = result.adapter;
  record.bytes.reserve(result.request.size() + result.received.size());
  record.bytes.assign(result.request.begin(), result.request.end());
  record.bytes.insert(record.bytes.end(), result.received.begin(), result.received.end());
  record.requestSize = static_cast<std::uint16_t>(result.request.size());
  record.reply = protocol::DecodeReply(record.Received(), record.Request());
  record.transactionChecked = result.expect.staleCheck;
  if (result.failure) {
    record.failure = result.failure;
    record.judgement.verdict = protocol::Verdict::DeviceError;
  } else {
    record.judgement = protocol::Judge(record.RequestFrame().header, record.reply, record.Received(), result.expect);
  }
  return record;
}

std::string IsoTime(std::int64_t timeMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{timeMs}};
  // floor, not truncation, keeps the time of day positive before 1970: -1 ms becomes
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
