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
  return {};
}

std::string IsoTime(std::int64_t timeMs) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{timeMs}};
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
