#include "exchange/lists/Replay.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "exchange/lists/CsvRows.h"
#include "exchange/records/FrameListColumns.h"
#include "exchange/records/Limits.h"
#include "exchange/records/RecordFields.h"
#include "protocol/HexText.h"
#include "protocol/Verdict.h"

namespace exchange {
namespace {

std::string_view NameOf(RecordFieldId id) { return RecordFieldOf(id).name; }

QString Key(RecordFieldId id) {
  const std::string_view n = NameOf(id);
  return QString::fromUtf8(n.data(), static_cast<qsizetype>(n.size()));
}

}  // namespace

bool IsJsonLinesLog(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

void ExpectRecorded(const RecordedReply& reply, RunRequest& request) {
  protocol::Expectations& e = request.expect;
  const auto silent = [](std::string_view v) {
    return v == protocol::VerdictName(protocol::Verdict::NoReply) || v == protocol::VerdictName(protocol::Verdict::EchoOnly);
  };
  if (reply.silenceExpected) {
    e.none = true;
  } else if (reply.frame) {
    e.command = reply.command;
    e.extension = reply.extension;
    e.data = reply.data;
    e.sameTransaction = true;
  } else if (silent(reply.verdict)) {
    e.none = true;
  }
}

namespace {

// A recorded expectation's text, read as its frame list cell is.
class JsonCell final : public CellReader {
 public:
  JsonCell(const std::string& name, std::size_t line, std::string text) : name_(name), line_(line), text_(std::move(text)) {}
  const std::string& Text() const override { return text_; }
  std::uint32_t Number(std::uint32_t max, const std::string& what) const override {
    const std::optional<std::uint32_t> v = ParseNumber(text_, max);
    if (!v) Fail("expected " + what);
    return *v;
  }
  std::vector<std::uint8_t> Bytes(const std::string& what) const override {
    const auto bytes = protocol::ParseHexBytes(text_);
    if (!bytes || bytes->size() > protocol::MaxDataBytes) Fail("expected " + what + " as hex bytes");
    return *bytes;
  }
  [[noreturn]] void Fail(const std::string& expected) const override {
    throw TableError(name_, line_, 1, expected + ", not '" + text_ + "'");
  }

 private:
  const std::string& name_;
  std::size_t line_;
  std::string text_;
};

constexpr RecordFieldId ExpectFields[] = {RecordFieldId::Expect,           RecordFieldId::ExpectCommand,
                                          RecordFieldId::ExpectExtension,  RecordFieldId::ExpectData,
                                          RecordFieldId::ExpectDataPrefix, RecordFieldId::ExpectTransaction,
                                          RecordFieldId::ExpectLength};

}  // namespace

std::vector<RunRequest> ReplayJsonLines(std::string_view text, const std::string& name, bool listExpectations) {
  std::vector<RunRequest> requests;
  std::size_t line = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view row = text.substr(at, end - at);
    at = end + 1;
    ++line;
    if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(row.data(), static_cast<qsizetype>(row.size())), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw TableError(name, line, 1, "expected a record of a JSON Lines log, one object a line");
    }
    const QJsonObject o = doc.object();
    const auto byte = [&](RecordFieldId id, int max) -> int {
      const QJsonValue v = o.value(Key(id));
      if (!v.isDouble() || v.toInt(-1) < 0 || v.toInt(-1) > max) {
        throw TableError(name, line, 1, "expected the record's " + std::string(NameOf(id)) + " as a number");
      }
      return v.toInt();
    };
    const auto hex = [&](const QJsonValue& v, std::string_view what) {
      const auto bytes = protocol::ParseHexBytes(v.toString().toStdString());
      if (!v.isString() || !bytes || bytes->size() > protocol::MaxDataBytes) {
        throw TableError(name, line, 1, "expected the record's " + std::string(what) + " as hex bytes");
      }
      return *bytes;
    };
    RunRequest r;
    r.line = line;
    r.header.destination = static_cast<std::uint8_t>(byte(RecordFieldId::To, 255));
    r.header.source = static_cast<std::uint8_t>(byte(RecordFieldId::From, 255));
    r.transaction = static_cast<std::uint8_t>(byte(RecordFieldId::Transaction, 255));
    r.header.command = static_cast<std::uint8_t>(byte(RecordFieldId::Command, 255));
    r.header.extension = static_cast<std::uint16_t>(byte(RecordFieldId::Extension, 65535));
    r.data = hex(o.value(Key(RecordFieldId::Data)), NameOf(RecordFieldId::Data));

    if (listExpectations) {
      for (const RecordFieldId id : ExpectFields) {
        const QJsonValue v = o.value(Key(id));
        if (!v.isString()) continue;
        const std::optional<FrameListColumn> column = FindFrameListColumn(NameOf(id));
        if (column) ReadCell(*column, JsonCell(name, line, v.toString().toStdString()), r);
      }
      requests.push_back(std::move(r));
      continue;
    }
    RecordedReply reply;
    reply.verdict = o.value(Key(RecordFieldId::Verdict)).toString().toStdString();
    // The row's own `expect`, read as its list's cell is.
    if (const QJsonValue expect = o.value(Key(RecordFieldId::Expect)); expect.isString()) {
      RunRequest listed;
      ReadCell(*FindFrameListColumn(NameOf(RecordFieldId::Expect)), JsonCell(name, line, expect.toString().toStdString()),
               listed);
      reply.silenceExpected = listed.expect.none;
    }
    const QJsonValue replyValue = o.value(QString::fromUtf8(RecordFieldOf(RecordFieldId::ReplyTo).group->name.data()));
    const bool checksumOk = o.value(Key(RecordFieldId::ChecksumOk)).toBool(false);
    if (replyValue.isObject() && checksumOk) {
      const QJsonObject ro = replyValue.toObject();
      reply.frame = true;
      reply.command = static_cast<std::uint8_t>(ro.value(Key(RecordFieldId::ReplyCommand)).toInt());
      reply.extension = static_cast<std::uint16_t>(ro.value(Key(RecordFieldId::ReplyExtension)).toInt());
      reply.data = hex(ro.value(Key(RecordFieldId::ReplyData)), "reply's data");
    }
    ExpectRecorded(reply, r);
    requests.push_back(std::move(r));
  }
  if (requests.empty()) throw TableError(name, 1, 1, "expected at least one record in the log");
  return requests;
}

}  // namespace exchange
