#include "exchange/Writers.h"

#include <csv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/ByteToHex.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

using protocol::Verdict;

// Latencies below this many microseconds are counted one by one; longer ones
// (a timeout set far beyond the line's pace) in whole milliseconds above it.
constexpr std::size_t FineLatencyBuckets = 100'000;
constexpr std::size_t CoarseLatencyBuckets = 100'000;
// Failures a JUnit test case lists one by one; the rest are counted.
constexpr std::size_t ListedFailures = 20;

std::string Number(std::int64_t v) { return std::to_string(v); }

// The length of the UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) n = 2;
  else if ((c & 0xF0) == 0xE0) n = 3;
  else if ((c & 0xF8) == 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
  return n;
}

// Text that is valid UTF-8 whatever came in: a byte that is not part of a
// character becomes U+FFFD.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string JsonString(std::string_view raw) {
  const std::string s = ValidUtf8(raw);
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04X", c);
          out += esc;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

std::string XmlText(std::string_view raw) {
  const std::string s = ValidUtf8(raw);
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // XML 1.0 has no control characters but tab, line feed and return.
        if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
          out += ' ';
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

// A CSV field, quoted only when it needs to be.
std::string CsvField(std::string_view raw) {
  const std::string s = ValidUtf8(raw);
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out(s.size() * 2 + 2, '\0');
  out.resize(csv_write(out.data(), out.size(), s.data(), s.size()));
  return out;
}

// The request's six fields; names as in a frame list.
struct Fields {
  protocol::FrameHeader header;
  std::span<const std::uint8_t> data;
};

Fields RequestFields(const Record& r) {
  const protocol::FrameView v = r.RequestFrame();
  return {v.header, v.data};
}

std::string OptionalNumber(std::int32_t us) { return us == NotSeen ? std::string() : Number(us); }
std::string JsonOptional(std::int32_t us) { return us == NotSeen ? std::string("null") : Number(us); }

bool HasFrame(const Record& r) { return r.reply.state == protocol::ReplyState::Frame; }

std::string VerdictLine(const Record& r) {
  std::string line = "verdict: " + std::string(protocol::VerdictName(r.Verdict()));
  if (r.firstByteUs != NotSeen) line += ", first byte " + Number(r.firstByteUs) + " us";
  if (r.completeUs != NotSeen) line += ", complete " + Number(r.completeUs) + " us";
  if (r.reply.echo) line += ", echo";
  if (r.judgement.transactionDiffers) line += ", transaction differs";
  const std::string detail = r.Detail();
  if (!detail.empty()) line += ", " + detail;
  return line;
}

class TextWriter final : public RecordWriter {
 public:
  explicit TextWriter(std::ostream& out) : out_(out) {}
  void Write(const Record& r) override {
    out_ << SentLineOf(r) << '\n' << ReplyLineOf(r) << '\n' << VerdictLine(r) << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

class CsvWriter final : public RecordWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}
  void Begin() override { out_ << CsvHeader() << "\r\n"; }
  void Write(const Record& r) override {
    out_ << CsvRow(r) << "\r\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
};

class JsonLinesWriter final : public RecordWriter {
 public:
  explicit JsonLinesWriter(std::ostream& out) : out_(out) {}
  void Write(const Record& r) override {
    out_ << JsonLine(r) << '\n';
    out_.flush();
  }

 private:
  std::ostream& out_;
};

std::string Describe(const Record& r) {
  std::string text = "exchange " + Number(r.index + 1) + " at " + IsoTime(r.timeMs) + ": " +
                     std::string(protocol::VerdictName(r.Verdict()));
  const std::string detail = r.Detail();
  if (!detail.empty()) text += " (" + detail + ")";
  text += "; sent " + HexBytes(r.Request()) + "; received " + (r.Received().empty() ? "nothing" : HexBytes(r.Received()));
  return text;
}

}  // namespace

std::string JsonQuoted(std::string_view text) { return JsonString(text); }
std::string CsvQuoted(std::string_view text) { return CsvField(text); }

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string line = protocol::HexLine(bytes);
  if (!line.empty()) line.pop_back();
  return line;
}

std::string SentLineOf(const Record& record) { return protocol::FormatSentLine(record.Request()); }

// Formats everything received, an echo included; TextFormatter cuts the echo off first.
std::string ReplyLineOf(const Record& record) { return protocol::FormatReplyLine(record.Received()); }

std::string CsvHeader() {
  return "time,adapter,request,received,to,from,transaction,command,extension,data,"
         "reply_to,reply_from,reply_transaction,reply_command,reply_extension,reply_data,"
         "checksum_ok,echo,verdict,detail,first_byte_us,complete_us,transaction_differs";
}

std::string CsvRow(const Record& r) {
  const Fields f = RequestFields(r);
  std::string row;
  const auto add = [&row](const std::string& field) {
    if (!row.empty()) row += ',';
    row += field;
  };
  row = IsoTime(r.timeMs);
  add(CsvField(r.AdapterName()));
  add(HexBytes(r.Request()));
  add(HexBytes(r.Received()));
  add(Number(f.header.destination));
  add(Number(f.header.source));
  add(Number(f.header.transaction));
  add(Number(f.header.command));
  add(Number(f.header.extension));
  add(HexBytes(f.data));
  if (HasFrame(r)) {
    add(Number(r.reply.header.destination));
    add(Number(r.reply.header.source));
    add(Number(r.reply.header.transaction));
    add(Number(r.reply.header.command));
    add(Number(r.reply.header.extension));
    add(HexBytes(r.ReplyData()));
    add(r.reply.checksumOk ? "true" : "false");
  } else {
    row += ",,,,,,,";
  }
  add(r.reply.echo ? "true" : "false");
  add(std::string(protocol::VerdictName(r.Verdict())));
  add(CsvField(r.Detail()));
  add(OptionalNumber(r.firstByteUs));
  add(OptionalNumber(r.completeUs));
  add(r.judgement.transactionDiffers ? "true" : "false");
  return row;
}

std::string JsonLine(const Record& r) {
  const Fields f = RequestFields(r);
  std::string o = "{\"time\":\"" + IsoTime(r.timeMs) + "\"";
  o += ",\"adapter\":" + JsonString(r.AdapterName());
  o += ",\"request\":\"" + HexBytes(r.Request()) + "\"";
  o += ",\"received\":\"" + HexBytes(r.Received()) + "\"";
  o += ",\"to\":" + Number(f.header.destination);
  o += ",\"from\":" + Number(f.header.source);
  o += ",\"transaction\":" + Number(f.header.transaction);
  o += ",\"command\":" + Number(f.header.command);
  o += ",\"extension\":" + Number(f.header.extension);
  o += ",\"data\":\"" + HexBytes(f.data) + "\"";
  if (HasFrame(r)) {
    const protocol::FrameHeader& h = r.reply.header;
    o += ",\"reply\":{\"to\":" + Number(h.destination) + ",\"from\":" + Number(h.source) +
         ",\"transaction\":" + Number(h.transaction) + ",\"command\":" + Number(h.command) +
         ",\"extension\":" + Number(h.extension) + ",\"data\":\"" + HexBytes(r.ReplyData()) + "\"}";
    o += std::string(",\"checksum_ok\":") + (r.reply.checksumOk ? "true" : "false");
  } else {
    o += ",\"reply\":null,\"checksum_ok\":null";
  }
  o += std::string(",\"echo\":") + (r.reply.echo ? "true" : "false");
  o += ",\"verdict\":\"" + std::string(protocol::VerdictName(r.Verdict())) + "\"";
  o += ",\"detail\":" + JsonString(r.Detail());
  o += ",\"first_byte_us\":" + JsonOptional(r.firstByteUs);
  o += ",\"complete_us\":" + JsonOptional(r.completeUs);
  o += std::string(",\"transaction_differs\":") + (r.judgement.transactionDiffers ? "true" : "false");
  o += "}";
  return o;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, std::ostream& out) {
  switch (format) {
    case RecordFormat::Text: return std::make_unique<TextWriter>(out);
    case RecordFormat::Csv: return std::make_unique<CsvWriter>(out);
    case RecordFormat::JsonLines: return std::make_unique<JsonLinesWriter>(out);
  }
  return nullptr;
}

bool RunSummary::Passes(const Record& r) const {
  return r.Passed() || (silencePasses_ && r.Verdict() == Verdict::NoReply);
}

void RunSummary::Add(const Record& r) {
  ++exchanges_;
  if (Passes(r)) ++passed_;
  else ++byVerdict_[static_cast<std::size_t>(r.Verdict())];

  if (r.completeUs != NotSeen) {
    const auto us = static_cast<std::size_t>(r.completeUs);
    if (latencyCounts_.empty()) latencyCounts_.assign(FineLatencyBuckets + CoarseLatencyBuckets, 0);
    const std::size_t bucket =
        us < FineLatencyBuckets ? us : std::min(FineLatencyBuckets + us / 1000, latencyCounts_.size() - 1);
    ++latencyCounts_[bucket];
    latencyMin_ = latencySamples_ == 0 ? r.completeUs : std::min<std::int64_t>(latencyMin_, r.completeUs);
    latencyMax_ = latencySamples_ == 0 ? r.completeUs : std::max<std::int64_t>(latencyMax_, r.completeUs);
    ++latencySamples_;
  }

  if (requests_.size() <= r.requestIndex) requests_.resize(r.requestIndex + 1);
  PerRequest& p = requests_[r.requestIndex];
  ++p.exchanges;
  if (r.completeUs != NotSeen) p.seconds += r.completeUs / 1e6;
  if (!Passes(r)) {
    ++p.failed;
    if (p.failures.size() < ListedFailures) p.failures.push_back(Describe(r));
  }
}

std::uint64_t RunSummary::FailedBy(protocol::Verdict verdict) const {
  return byVerdict_[static_cast<std::size_t>(verdict)];
}

bool RunSummary::LatencyOf(Latency& out) const {
  if (latencySamples_ == 0) return false;
  const auto valueOf = [](std::size_t bucket) -> std::int64_t {
    return bucket < FineLatencyBuckets ? static_cast<std::int64_t>(bucket)
                                       : static_cast<std::int64_t>((bucket - FineLatencyBuckets) * 1000);
  };
  // The sample at rank k (from 1) in the histogram.
  const auto atRank = [&](std::uint64_t k) {
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < latencyCounts_.size(); ++b) {
      seen += latencyCounts_[b];
      if (seen >= k) return valueOf(b);
    }
    return latencyMax_;
  };
  out.min = latencyMin_;
  out.max = latencyMax_;
  out.median = atRank((latencySamples_ + 1) / 2);
  out.p99 = atRank(static_cast<std::uint64_t>(std::ceil(static_cast<double>(latencySamples_) * 0.99)));
  return true;
}

std::string RunSummary::Text() const {
  std::string text = "exchanges: " + Number(static_cast<std::int64_t>(exchanges_)) +
                     ", passed: " + Number(static_cast<std::int64_t>(passed_)) +
                     ", failed: " + Number(static_cast<std::int64_t>(Failed()));
  std::string by;
  for (std::size_t v = 0; v < protocol::VerdictCount; ++v) {
    if (byVerdict_[v] == 0) continue;
    by += (by.empty() ? "" : ", ") + std::string(protocol::VerdictName(static_cast<Verdict>(v))) + " " +
          Number(static_cast<std::int64_t>(byVerdict_[v]));
  }
  if (!by.empty()) text += " (" + by + ")";
  text += '\n';
  Latency l;
  if (LatencyOf(l)) {
    text += "latency us: min " + Number(l.min) + ", median " + Number(l.median) + ", p99 " + Number(l.p99) +
            ", max " + Number(l.max) + '\n';
  } else {
    text += "latency us: no complete reply\n";
  }
  return text;
}

std::string RunSummary::JUnit(const std::string& suite, const RunPlan& plan, double seconds) const {
  std::uint64_t failedCases = 0;
  for (const PerRequest& p : requests_) failedCases += p.failed > 0 ? 1 : 0;
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites tests=\"" + Number(static_cast<std::int64_t>(plan.requests.size())) + "\" failures=\"" +
         Number(static_cast<std::int64_t>(failedCases)) + "\" time=\"" + time + "\">\n";
  xml += "  <testsuite name=\"" + XmlText(suite) + "\" tests=\"" +
         Number(static_cast<std::int64_t>(plan.requests.size())) + "\" failures=\"" +
         Number(static_cast<std::int64_t>(failedCases)) + "\" errors=\"0\" time=\"" + time + "\">\n";
  for (std::size_t i = 0; i < plan.requests.size(); ++i) {
    const RunRequest& rq = plan.requests[i];
    const PerRequest p = i < requests_.size() ? requests_[i] : PerRequest{};
    std::string name = rq.line ? "line " + Number(static_cast<std::int64_t>(rq.line)) : "request " + Number(static_cast<std::int64_t>(i + 1));
    name += ": to " + Number(rq.header.destination) + " command " + Number(rq.header.command);
    if (!rq.comment.empty()) name += " (" + rq.comment + ")";
    char caseTime[32];
    std::snprintf(caseTime, sizeof caseTime, "%.6f", p.seconds);
    xml += "    <testcase classname=\"" + XmlText(suite) + "\" name=\"" + XmlText(name) + "\" time=\"" + caseTime + "\"";
    if (p.exchanges == 0) {
      xml += ">\n      <skipped message=\"not run\"/>\n    </testcase>\n";
    } else if (p.failed == 0) {
      xml += "/>\n";
    } else {
      const std::string message = Number(static_cast<std::int64_t>(p.failed)) + " of " +
                                  Number(static_cast<std::int64_t>(p.exchanges)) + " exchanges failed";
      std::string body;
      for (const std::string& f : p.failures) body += f + '\n';
      if (p.failed > p.failures.size()) {
        body += "... and " + Number(static_cast<std::int64_t>(p.failed - p.failures.size())) + " more\n";
      }
      xml += ">\n      <failure message=\"" + XmlText(message) + "\" type=\"exchange\">" + XmlText(body) +
             "</failure>\n    </testcase>\n";
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace exchange
