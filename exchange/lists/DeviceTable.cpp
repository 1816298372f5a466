#include "exchange/lists/DeviceTable.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "exchange/lists/InputFile.h"
#include "exchange/lists/TableReader.h"
#include "exchange/records/Escape.h"
#include "exchange/records/Limits.h"
#include "protocol/Frame.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

using Column = DeviceTableColumn;
constexpr std::size_t ColumnCount = static_cast<std::size_t>(Column::Count);

constexpr std::array<std::string_view, ColumnCount> Names = {
    "to", "command", "extension", "data", "reply_command", "reply_extension", "reply_data", "delay_us", "fault", "every",
    "comment",
};

constexpr std::uint32_t MaxEvery = 1'000'000'000;

// The device table as the table reader sees it.
const TableLayout& DeviceTableLayout() {
  static const TableLayout layout = [] {
    TableLayout l;
    l.names.assign(Names.begin(), Names.end());
    // A mistyped column would answer otherwise than the table says.
    l.unknown = UnknownColumns::Refuse;
    l.kind = "device table";
    l.required = static_cast<std::size_t>(Column::To);
    l.requiredCell = "expected the address served (0..255, decimal or 0x hex)";
    l.example = "to,command,reply_data";
    l.exampleWhenRequiredMissing = true;
    l.row = "rule";
    l.tooManyRows = "rules";
    l.notUtf8 = "save the table as UTF-8";
    return l;
  }();
  return layout;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Cell {
 public:
  Cell(const std::string& name, const TextCell& cell) : cell_(name, cell) {}
  const std::string& Text() const { return cell_.Text(); }
  bool Is(std::string_view word) const { return Lower(cell_.Text()) == word; }

  [[noreturn]] void Fail(const std::string& expected) const { cell_.Fail(expected); }
  std::uint32_t Number(std::uint32_t min, std::uint32_t max, const std::string& what) const {
    return cell_.Number(min, max, what);
  }
  // Hex bytes, at most `max` of them: a longer reply is refused where its
  // first byte too many stands.
  std::vector<std::uint8_t> Bytes(std::string_view text, std::size_t max, const std::string& what) const {
    std::vector<std::uint8_t> bytes = cell_.HexBytes(text, what);
    if (bytes.size() > max) {
      cell_.FailAt(cell_.ColumnAt(ByteOffset(text, max)),
                   "expected at most " + std::to_string(max) + " bytes of " + what + " (a frame holds " +
                       std::to_string(protocol::MaxFrameLength) + "), not " + std::to_string(bytes.size()));
    }
    return bytes;
  }
  void Warn(std::vector<std::string>& warnings, const std::string& text) const { warnings.push_back(cell_.Warning(text)); }

 private:
  // Where the byte at `index` starts: each byte takes its digits and a space.
  static std::size_t ByteOffset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool starts = text[i] != ' ' && text[i] != '\t' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t');
      if (starts && seen++ == index) return i;
    }
    return text.size();
  }

  PlacedCell cell_;
};

bool IsAny(const Cell& c) { return c.Text().empty() || c.Text() == "*"; }

sim::AnswerRule ParseRule(const std::string& name, const TableRow& row, std::vector<std::string>& warnings) {
  sim::AnswerRule r;
  r.line = row.Line();
  const auto cellOf = [&](Column c) -> std::optional<Cell> {
    const TextCell* cell = row.Cell(static_cast<std::size_t>(c));
    if (cell == nullptr) return std::nullopt;
    return Cell(name, *cell);
  };
  // The reader refuses a row without it.
  const std::optional<Cell> to = cellOf(Column::To);
  r.to = static_cast<std::uint8_t>(to->Number(0, 255, "the address served (0..255, decimal or 0x hex)"));
  if (const auto c = cellOf(Column::Command); c && !IsAny(*c)) {
    r.command = static_cast<std::uint8_t>(c->Number(0, 255, "a command (0..255) or * for any"));
  }
  if (const auto c = cellOf(Column::Extension); c && !IsAny(*c)) {
    r.extension = static_cast<std::uint16_t>(c->Number(0, 65535, "an extension (0..65535) or * for any"));
  }
  if (const auto c = cellOf(Column::Data); c && !IsAny(*c)) {
    std::string_view text = c->Text();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    r.data.kind = sim::DataMatch::Kind::Exact;
    if (text.ends_with("*")) {
      r.data.kind = sim::DataMatch::Kind::Prefix;
      text.remove_suffix(1);
    }
    r.data.bytes = c->Bytes(text, protocol::MaxDataBytes, "request data (a * after them: data starting so)");
  }
  if (const auto c = cellOf(Column::ReplyCommand); c && !c->Text().empty() && !c->Is("same")) {
    r.replyCommand = static_cast<std::uint8_t>(c->Number(0, 255, "a reply command (0..255) or same"));
  }
  if (const auto c = cellOf(Column::ReplyExtension); c && !c->Text().empty() && !c->Is("same")) {
    r.replyExtension = static_cast<std::uint16_t>(c->Number(0, 65535, "a reply extension (0..65535) or same"));
  }
  if (const auto c = cellOf(Column::ReplyData); c && !c->Text().empty() && !c->Is("same")) {
    r.replyData = c->Is("none") ? std::vector<std::uint8_t>{} : c->Bytes(c->Text(), protocol::MaxDataBytes, "reply data");
  }
  if (const auto c = cellOf(Column::DelayUs); c && !c->Text().empty()) {
    r.delay = std::chrono::microseconds(c->Number(0, MaxDelayUs, "a delay in microseconds (0 to 60000000)"));
    if (r.delay > LongDelay) c->Warn(warnings, "a delay of " + c->Text() + " us is longer than a second");
  }
  if (const auto c = cellOf(Column::Fault); c && !c->Text().empty()) {
    std::string error;
    const std::optional<sim::Fault> fault = sim::ParseFault(Lower(c->Text()), error);
    if (!fault) c->Fail(error);
    r.fault = *fault;
    if (fault->kind == sim::FaultKind::Partial && r.replyData &&
        fault->amount >= protocol::FrameSize(r.replyData->size())) {
      c->Fail("expected partial:N with N below the reply's " + std::to_string(protocol::FrameSize(r.replyData->size())) +
              " bytes");
    }
    if (fault->kind == sim::FaultKind::Late && r.delay + std::chrono::milliseconds(fault->amount) > LongDelay) {
      c->Warn(warnings, "the reply comes more than a second after the request");
    }
  }
  if (const auto c = cellOf(Column::Every); c && !c->Text().empty()) {
    r.every = c->Number(1, MaxEvery, "every Nth match (1 or more)");
  }
  if (const auto c = cellOf(Column::Comment)) r.comment = c->Text();
  return r;
}

// Reads a table as its bytes come, its rules and warnings kept.
class DeviceTableReader {
 public:
  explicit DeviceTableReader(std::string name)
      : table_(std::move(name), DeviceTableLayout(), {.maxRows = MaxDeviceTableRules}, [this](const TableRow& row) {
          read_.rules.push_back(ParseRule(table_.File(), row, read_.warnings));
        }) {}
  void Feed(std::string_view bytes) { table_.Feed(bytes); }
  DeviceTable Finish() {
    table_.Finish();
    return std::move(read_);
  }

 private:
  DeviceTable read_;
  TableReader table_;
};

}  // namespace

std::string_view DeviceTableColumnName(DeviceTableColumn column) { return Names[static_cast<std::size_t>(column)]; }

DeviceTable ParseDeviceTable(std::string_view text, const std::string& name) {
  DeviceTableReader reader(name);
  reader.Feed(text);
  return reader.Finish();
}

DeviceTable ReadDeviceTable(const std::filesystem::path& path, const ReadStop* stop) {
  InputFile input(path, DeviceTableLayout().kind, stop);
  DeviceTableReader reader(input.Name());
  std::string piece(InputPieceBytes, '\0');
  for (std::size_t n; (n = input.Read(piece.data(), piece.size())) > 0;) reader.Feed(std::string_view(piece.data(), n));
  return reader.Finish();
}

}  // namespace exchange
