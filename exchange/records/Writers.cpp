#include "exchange/records/Writers.h"

#include "exchange/records/Escape.h"
#include "exchange/records/RecordFields.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string VerdictLine(const Record& r) {
  std::string line = "verdict: " + std::string(protocol::VerdictName(r.Verdict()));
  if (!r.corruption.empty()) line += ", sent corrupted (" + r.corruption + ")";
  if (r.firstByteUs != NotSeen) line += ", first byte " + std::to_string(r.firstByteUs) + " us";
  if (r.completeUs != NotSeen) line += ", complete " + std::to_string(r.completeUs) + " us";
  if (r.reply.echo) line += ", echo";
  if (r.judgement.transactionDiffers) line += ", transaction differs";
  if (!r.transactionChecked) line += ", transaction not checked";
  if (r.droppedBefore > 0) line += ", " + std::to_string(r.droppedBefore) + " stale bytes dropped";
  const std::string detail = r.Detail();
  if (!detail.empty()) line += ", " + detail;
  return line;
}

class TextFormatter final : public RecordFormatter {
 public:
  std::string Format(const Record& r) const override {
    // An outage sent nothing and heard nothing: its verdict line alone.
    if (protocol::IsAdapterEvent(r.Verdict())) return VerdictLine(r) + '\n';
    std::string text = SentLineOf(r) + '\n';
    // A 2-wire adapter hears our own request first: that echo stands on a
    // line of its own, and the reply line shows what came after it.
    if (r.reply.echo) {
      text += "echo: " + HexBytes(r.Received().first(r.reply.echoEnd)) + '\n';
      text += protocol::FormatReplyLine(r.Received().subspan(r.reply.echoEnd)) + '\n';
    } else {
      text += ReplyLineOf(r) + '\n';
    }
    return text + VerdictLine(r) + '\n';
  }
};

class CsvFormatter final : public RecordFormatter {
 public:
  std::string Preamble() const override { return CsvHeaderOf(RecordFields()); }
  std::string Format(const Record& r) const override { return CsvRowOf(RecordFields(), r); }
};

class JsonLinesFormatter final : public RecordFormatter {
 public:
  std::string Format(const Record& r) const override { return JsonRowOf(RecordFields(), r); }
};

}  // namespace

std::unique_ptr<RecordFormatter> MakeRecordFormatter(RecordFormat format) {
  switch (format) {
    case RecordFormat::Text: return std::make_unique<TextFormatter>();
    case RecordFormat::Csv: return std::make_unique<CsvFormatter>();
    case RecordFormat::JsonLines: return std::make_unique<JsonLinesFormatter>();
  }
  return nullptr;
}

std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, std::ostream& out) {
  return std::make_unique<RecordWriter>(format, out);
}

std::string SentLineOf(const Record& record) {
  // A frame broken on purpose shows as it went out, not as its length field
  // says it should be.
  if (!record.corruption.empty()) return protocol::HexLine(record.Request());
  return protocol::FormatSentLine(record.Request());
}

std::string ReplyLineOf(const Record& record) { return protocol::FormatReplyLine(record.Received()); }

std::string CsvHeader() { return WithoutLineEnd(CsvHeaderOf(RecordFields())); }
std::string CsvRow(const Record& record) { return WithoutLineEnd(CsvRowOf(RecordFields(), record)); }
std::string JsonLine(const Record& record) { return WithoutLineEnd(JsonRowOf(RecordFields(), record)); }

}  // namespace exchange
