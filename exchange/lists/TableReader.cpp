#include "exchange/lists/TableReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "exchange/records/Limits.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

// Windows-1251's upper half, as Unicode code points (0 where it has none).
constexpr std::array<char16_t, 64> Cp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// A spreadsheet may save UTF-8 with a byte order mark.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Bytes looked at for the header row before the separator is guessed from
// what came.
constexpr std::size_t StartLookahead = std::size_t{1} << 20;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether a whole line that is no comment nor blank is in.
bool HeaderLineIn(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    const std::string_view line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') return true;
  }
  return false;
}

}  // namespace

std::string Windows1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t u = b;
    if (b >= 0xC0) u = 0x0410 + (b - 0xC0);
    else if (b >= 0x80) u = Cp1251High[b - 0x80] ? Cp1251High[b - 0x80] : 0xFFFD;
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

const TextCell* TableRow::Cell(std::size_t column) const {
  const std::optional<std::size_t> at = columns_[column];
  return at && *at < cells_.size() ? &cells_[*at] : nullptr;
}

bool TableRow::Filled(std::size_t column) const {
  const TextCell* cell = Cell(column);
  return cell != nullptr && !cell->text.empty();
}

TextPosition TableRow::Where(std::size_t column) const {
  if (const TextCell* cell = Cell(column)) return cell->at;
  return cells_.empty() ? TextPosition{} : cells_.front().at;
}

void PlacedCell::Fail(const std::string& expected) const { FailAt(cell_.at.column, expected + ", not '" + cell_.text + "'"); }

void PlacedCell::FailAt(std::size_t column, const std::string& message) const {
  throw TableError(file_, cell_.at.line, column, message);
}

std::uint32_t PlacedCell::Number(std::uint32_t min, std::uint32_t max, const std::string& what) const {
  const std::optional<std::uint32_t> v = ParseNumber(cell_.text, max);
  if (!v || *v < min) Fail("expected " + what);
  return *v;
}

std::vector<std::uint8_t> PlacedCell::HexBytes(std::string_view text, const std::string& what) const {
  std::size_t bad = 0;
  std::optional<std::vector<std::uint8_t>> bytes = protocol::ParseHexBytes(text, &bad);
  if (!bytes) {
    FailAt(ColumnAt(bad),
           "expected " + what + " as hex bytes separated by spaces, such as \"01 A2\", not '" + cell_.text + "'");
  }
  return std::move(*bytes);
}

std::size_t PlacedCell::ColumnAt(std::size_t offset) const {
  const std::string_view before = std::string_view(cell_.text).substr(0, offset);
  return cell_.at.column + static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](char c) {
           return !IsContinuation(static_cast<unsigned char>(c));
         }));
}

std::string PlacedCell::Warning(const std::string& text) const {
  return file_ + ":" + std::to_string(cell_.at.line) + ":" + std::to_string(cell_.at.column) + ": warning: " + text;
}

TableReader::TableReader(std::string file, const TableLayout& layout, const TableOptions& options, OnRow onRow)
    : file_(std::move(file)),
      layout_(layout),
      options_(options),
      onRow_(std::move(onRow)),
      onText_([this](TextRow& row) { OnText(row); }),
      columns_(layout.names.size()) {}

void TableReader::Feed(std::string_view bytes) {
  if (!rows_) {
    pending_.append(bytes);
    if (HeaderLineIn(pending_) || pending_.size() >= StartLookahead) Start(false);
    return;
  }
  Convert(bytes, false);
}

void TableReader::Finish() {
  if (!rows_) Start(true);
  else Convert({}, true);
  rows_->Finish(onText_);
  if (!header_) {
    throw TableError(file_, 1, 1, "expected a header row naming the columns, such as " + std::string(layout_.example));
  }
  if (count_ == 0) {
    // The line after the header, or the header's own when the text ends there.
    const std::size_t line = std::min(header_->front().at.line + 1, rows_->End().line);
    throw TableError(file_, line, 1, "expected at least one " + std::string(layout_.row) + " after the header row");
  }
}

void TableReader::Start(bool end) {
  if (std::string_view(pending_).substr(0, ByteOrderMark.size()) == ByteOrderMark) {
    pending_.erase(0, ByteOrderMark.size());
  }
  rows_.emplace(file_, options_.separator ? options_.separator : DetectSeparator(pending_));
  const std::string start = std::exchange(pending_, {});
  Convert(start, end);
}

// Bytes of the file as UTF-8 text to the rows; an unfinished character at a
// piece's end waits for the next piece.
void TableReader::Convert(std::string_view bytes, bool end) {
  if (options_.encoding == TextEncoding::Windows1251) {
    Rows(Windows1251ToUtf8(bytes));
    return;
  }
  std::string joined;
  std::string_view text = bytes;
  if (!pending_.empty()) {
    joined = std::exchange(pending_, {});
    joined.append(bytes);
    text = joined;
  }
  std::size_t whole = text.size();
  if (!end) {
    // The last character's lead byte, and whether all of it is in.
    std::size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && IsContinuation(static_cast<unsigned char>(text[lead - 1]))) --lead;
    if (lead > 0) {
      --lead;
      const auto c = static_cast<unsigned char>(text[lead]);
      const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (lead + n > text.size()) whole = lead;
    }
  }
  const std::string_view ready = text.substr(0, whole);
  if (const std::optional<std::size_t> bad = FirstBadUtf8(ready)) {
    // The rows before it are read first: where they end is where it is.
    Rows(ready.substr(0, *bad));
    const TextPosition at = rows_->End();
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(ready[*bad]));
    throw TableError(file_, at.line, at.column,
                     std::string("expected UTF-8 text, not the byte ") + byte + " (byte " + std::to_string(offset_ + 1) +
                         " of the file); " + std::string(layout_.notUtf8));
  }
  Rows(ready);
  pending_.assign(text.substr(whole));
}

void TableReader::Rows(std::string_view text) {
  rows_->Feed(text, onText_);
  offset_ += text.size();
}

void TableReader::ReadHeader(TextRow& row) {
  header_ = std::move(row);
  for (std::size_t i = 0; i < header_->size(); ++i) {
    const TextCell& h = (*header_)[i];
    const auto it = std::find(layout_.names.begin(), layout_.names.end(), Lower(h.text));
    if (it == layout_.names.end()) {
      if (layout_.unknown == UnknownColumns::Ignore || h.text.empty()) continue;
      std::string all;
      for (const std::string_view n : layout_.names) all += (all.empty() ? "" : ", ") + std::string(n);
      throw TableError(file_, h.at.line, h.at.column,
                       "expected a column of a " + std::string(layout_.kind) + " (" + all + "), not '" + h.text + "'");
    }
    std::optional<std::size_t>& slot = columns_[static_cast<std::size_t>(it - layout_.names.begin())];
    if (slot) throw TableError(file_, h.at.line, h.at.column, "expected each column once, not '" + h.text + "' again");
    slot = i;
  }
  if (!columns_[layout_.required]) {
    const TextPosition at = header_->empty() ? TextPosition{} : header_->front().at;
    std::string message = "expected a header row with a '" + std::string(layout_.names[layout_.required]) + "' column";
    if (layout_.exampleWhenRequiredMissing) message += ", such as " + std::string(layout_.example);
    throw TableError(file_, at.line, at.column, message);
  }
}

void TableReader::OnText(TextRow& cells) {
  if (!header_) {
    ReadHeader(cells);
    return;
  }
  // A row of empty cells, as a spreadsheet leaves below a table, is skipped.
  if (IsEmptyRow(cells)) return;
  for (std::size_t c = header_->size(); c < cells.size(); ++c) {
    if (cells[c].text.empty()) continue;
    throw TableError(file_, cells[c].at.line, cells[c].at.column,
                     "expected at most " + std::to_string(header_->size()) +
                         " cells, as the header row has, not a cell more: '" + cells[c].text + "'");
  }
  if (count_ == options_.maxRows) {
    throw TableError(file_, cells.front().at.line, 1,
                     "expected at most " + std::to_string(options_.maxRows) + " " + std::string(layout_.tooManyRows));
  }
  const TableRow row(cells, columns_);
  if (!row.Filled(layout_.required)) {
    const TextPosition at = row.Where(layout_.required);
    throw TableError(file_, at.line, at.column, std::string(layout_.requiredCell));
  }
  ++count_;
  onRow_(row);
}

}  // namespace exchange
