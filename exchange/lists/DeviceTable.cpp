#include "exchange/lists/DeviceTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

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
// A table longer than this is no bench's.
constexpr std::size_t MaxRules = 100'000;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Cell {
 public:
  Cell(const std::string& name, const TextCell& cell) : name_(name), cell_(cell) {}
  const std::string& Text() const { return cell_.text; }
  bool Is(std::string_view word) const { return Lower(cell_.text) == word; }

  [[noreturn]] void Fail(const std::string& expected) const {
    throw TableError(name_, cell_.at.line, cell_.at.column, expected + ", not '" + cell_.text + "'");
  }
  std::uint32_t Number(std::uint32_t min, std::uint32_t max, const std::string& what) const {
    const std::optional<std::uint32_t> v = ParseNumber(cell_.text, max);
    if (!v || *v < min) Fail("expected " + what);
    return *v;
  }
  // Hex bytes, at most `max` of them: a longer reply is refused where its
  // first byte too many stands.
  std::vector<std::uint8_t> Bytes(std::string_view text, std::size_t max, const std::string& what) const {
    std::size_t bad = 0;
    const auto bytes = protocol::ParseHexBytes(text, &bad);
    if (!bytes) {
      throw TableError(name_, cell_.at.line, ColumnAt(bad),
                       "expected " + what + " as hex bytes separated by spaces, such as \"01 A2\", not '" +
                           cell_.text + "'");
    }
    if (bytes->size() > max) {
      // Each byte takes its two digits and a space.
      throw TableError(name_, cell_.at.line, ColumnAt(ByteOffset(text, max)),
                       "expected at most " + std::to_string(max) + " bytes of " + what + " (a frame holds " +
                           std::to_string(protocol::MaxFrameLength) + "), not " + std::to_string(bytes->size()));
    }
    return *bytes;
  }
  void Warn(std::vector<std::string>& warnings, const std::string& text) const {
    warnings.push_back(name_ + ":" + std::to_string(cell_.at.line) + ":" + std::to_string(cell_.at.column) +
                       ": warning: " + text);
  }

 private:
  // The column of a byte offset within the cell, counted in characters.
  std::size_t ColumnAt(std::size_t offset) const {
    const std::string_view before = std::string_view(cell_.text).substr(0, offset);
    return cell_.at.column + static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](char c) {
             return !IsContinuation(static_cast<unsigned char>(c));
           }));
  }
  static std::size_t ByteOffset(std::string_view text, std::size_t index) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool starts = text[i] != ' ' && text[i] != '\t' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t');
      if (starts && seen++ == index) return i;
    }
    return text.size();
  }

  const std::string& name_;
  const TextCell& cell_;
};

using ColumnMap = std::array<std::optional<std::size_t>, ColumnCount>;

ColumnMap ColumnsOf(const std::string& name, const TextRow& header) {
  ColumnMap columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const TextCell& h = header[i];
    const std::string lower = Lower(h.text);
    const auto it = std::find(Names.begin(), Names.end(), lower);
    if (it == Names.end()) {
      if (h.text.empty()) continue;
      std::string all;
      for (const std::string_view n : Names) all += (all.empty() ? "" : ", ") + std::string(n);
      throw TableError(name, h.at.line, h.at.column, "expected a column of a device table (" + all + "), not '" + h.text + "'");
    }
    const auto c = static_cast<std::size_t>(it - Names.begin());
    if (columns[c]) throw TableError(name, h.at.line, h.at.column, "expected each column once, not '" + h.text + "' again");
    columns[c] = i;
  }
  if (!columns[static_cast<std::size_t>(Column::To)]) {
    const TextPosition at = header.empty() ? TextPosition{} : header.front().at;
    throw TableError(name, at.line, at.column, "expected a header row with a 'to' column, such as to,command,reply_data");
  }
  return columns;
}

bool IsAny(const Cell& c) { return c.Text().empty() || c.Text() == "*"; }

sim::AnswerRule ParseRule(const std::string& name, const TextRow& row, const ColumnMap& columns,
                          std::vector<std::string>& warnings) {
  sim::AnswerRule r;
  r.line = row.front().at.line;
  const auto cellOf = [&](Column c) -> std::optional<Cell> {
    const std::optional<std::size_t> at = columns[static_cast<std::size_t>(c)];
    if (!at || *at >= row.size()) return std::nullopt;
    return Cell(name, row[*at]);
  };
  const std::optional<Cell> to = cellOf(Column::To);
  if (!to || to->Text().empty()) {
    const std::optional<std::size_t> at = columns[static_cast<std::size_t>(Column::To)];
    const TextPosition pos = at && *at < row.size() ? row[*at].at : row.front().at;
    throw TableError(name, pos.line, pos.column, "expected the address served (0..255, decimal or 0x hex)");
  }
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

}  // namespace

std::string_view DeviceTableColumnName(DeviceTableColumn column) { return Names[static_cast<std::size_t>(column)]; }

DeviceTable ParseDeviceTable(std::string_view raw, const std::string& name) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (raw.substr(0, bom.size()) == bom) raw.remove_prefix(bom.size());
  if (const std::optional<std::size_t> bad = FirstBadUtf8(raw)) {
    const TextPosition at = PositionOf(raw, *bad);
    throw TableError(name, at.line, at.column, "expected UTF-8 text: save the table as UTF-8");
  }
  RowReader reader(name, DetectSeparator(raw));
  std::optional<TextRow> header;
  ColumnMap columns;
  DeviceTable table;
  reader.Read(raw, [&](TextRow& row) {
    if (!header) {
      header = std::move(row);
      columns = ColumnsOf(name, *header);
      return;
    }
    if (IsEmptyRow(row)) return;
    for (std::size_t c = header->size(); c < row.size(); ++c) {
      if (row[c].text.empty()) continue;
      throw TableError(name, row[c].at.line, row[c].at.column,
                       "expected at most " + std::to_string(header->size()) +
                           " cells, as the header row has, not a cell more: '" + row[c].text + "'");
    }
    if (table.rules.size() == MaxRules) {
      throw TableError(name, row.front().at.line, 1, "expected at most " + std::to_string(MaxRules) + " rules");
    }
    table.rules.push_back(ParseRule(name, row, columns, table.warnings));
  });
  if (!header) throw TableError(name, 1, 1, "expected a header row naming the columns, such as to,command,reply_data");
  if (table.rules.empty()) {
    const std::size_t line = std::min(header->front().at.line + 1, reader.End().line);
    throw TableError(name, line, 1, "expected at least one rule after the header row");
  }
  return table;
}

DeviceTable ReadDeviceTable(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw TableError(name, 0, 0, "is a directory, not a device table");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TableError(name, 0, 0, "cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw TableError(name, 0, 0, "cannot be read");
  return ParseDeviceTable(text.str(), name);
}

std::string RuleText(const sim::AnswerRule& r) {
  std::string text = "to " + std::to_string(r.to);
  if (r.command) text += ", command " + std::to_string(*r.command);
  if (r.extension) text += ", extension " + std::to_string(*r.extension);
  if (r.data.kind != sim::DataMatch::Kind::Any) {
    text += ", data " + HexBytes(r.data.bytes);
    if (r.data.kind == sim::DataMatch::Kind::Prefix) text += (r.data.bytes.empty() ? "*" : " *");
  }
  if (r.fault.kind != sim::FaultKind::None) {
    text += ", " + sim::FaultText(r.fault);
    if (r.every > 1) text += " every " + std::to_string(r.every);
  }
  return text;
}

}  // namespace exchange
