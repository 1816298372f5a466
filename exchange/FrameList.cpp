#include "exchange/FrameList.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "exchange/Limits.h"
#include "exchange/RecordFields.h"
#include "exchange/Replay.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

using Column = FrameListColumn;

// A cell longer than this is no request's: refused before it fills memory.
constexpr std::size_t MaxCellBytes = 65536;

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct TextCell {
  std::string text;
  Position at;
};
using Row = std::vector<TextCell>;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where the first byte that is not part of a UTF-8 character stands, if any.
std::optional<std::size_t> FirstBadUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) n = 1;
    else if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return i;
    if (i + n > s.size()) return i;
    for (std::size_t k = 1; k < n; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return i;
    }
    if (n >= 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) {
        return i;
      }
    }
    i += n;
  }
  return std::nullopt;
}

Position PositionOf(std::string_view text, std::size_t offset) {
  Position at;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++at.line;
      at.column = 1;
    } else if (!IsContinuation(b)) {
      ++at.column;
    }
  }
  return at;
}

// The header row's separator: a semicolon when the first line that is no
// comment has more of them than commas, outside quotes.
char DetectSeparator(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    std::size_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (const char c : line) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && c == ',') ++commas;
      else if (!quoted && c == ';') ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
  }
  return ',';
}

// Feeds the text to the CSV parser one byte at a time, so each field knows
// the line and column it started at. Lines starting with '#' between rows are
// comments.
class RowReader {
 public:
  RowReader(std::string name, char separator) : name_(std::move(name)), separator_(separator) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw FrameListError(name_, 0, 0, "out of memory");
    csv_set_delim(&parser_, static_cast<unsigned char>(separator_));
  }
  ~RowReader() { csv_free(&parser_); }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Hands each row to `onRow` as soon as it is whole; rows are not kept.
  void Read(std::string_view text, const std::function<void(Row&)>& onRow) {
    bool comment = false;
    std::size_t fieldBytes = 0;
    const auto deliver = [&] {
      for (Row& row : ready_) onRow(row);
      ready_.clear();
    };
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b == 0) {
        throw FrameListError(name_, at_.line, at_.column, "expected text, not a NUL byte (0x00): is this a CSV file?");
      }
      if (comment) {
        if (c == '\n') comment = false;
      } else if (row_.empty() && !fieldOpen_ && !afterDelimiter_ && c == '#') {
        comment = true;
      } else {
        if (!fieldOpen_ && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != separator_) {
          fieldStart_ = at_;
          fieldOpen_ = true;
          fieldBytes = 0;
          fieldQuoted_ = c == '"';
        } else if (fieldOpen_ && !fieldQuoted_ && c == '"') {
          throw FrameListError(name_, at_.line, at_.column,
                               "expected no quote inside a cell that does not start with one: quote the whole cell "
                               "and write the quote twice (\"a \"\"b\"\"\")");
        }
        afterDelimiter_ = c == separator_;
        if (fieldOpen_) ++fieldBytes;
        if (fieldBytes > MaxCellBytes) {
          throw FrameListError(name_, fieldStart_.line, fieldStart_.column,
                               "expected a cell of at most " + std::to_string(MaxCellBytes) +
                                   " bytes: no request needs more");
        }
        if (csv_parse(&parser_, &b, 1, OnField, OnRow, this) != 1) {
          throw FrameListError(name_, at_.line, at_.column,
                               std::string("expected a ") + (separator_ == ';' ? "semicolon" : "comma") +
                                   " or the line's end after a quoted field, and quotes inside a field written twice");
        }
      }
      Advance(b);
      if (!ready_.empty()) deliver();
    }
    end_ = at_;
    if (csv_fini(&parser_, OnField, OnRow, this) != 0) {
      throw FrameListError(name_, fieldStart_.line, fieldStart_.column,
                           "expected a quote to close this field before the end of the file");
    }
    deliver();
  }

  // Where the text ended.
  Position End() const { return end_; }

 private:
  void Advance(unsigned char b) {
    if (b == '\n') {
      ++at_.line;
      at_.column = 1;
    } else if (!IsContinuation(b)) {
      ++at_.column;
    }
  }

  static void OnField(void* s, std::size_t n, void* self) {
    auto& r = *static_cast<RowReader*>(self);
    r.row_.push_back({std::string(static_cast<const char*>(s), n), r.fieldOpen_ ? r.fieldStart_ : r.at_});
    r.fieldOpen_ = false;
    r.fieldQuoted_ = false;
  }

  static void OnRow(int, void* self) {
    auto& r = *static_cast<RowReader*>(self);
    r.ready_.push_back(std::move(r.row_));
    r.row_.clear();
    r.fieldOpen_ = false;
    r.fieldQuoted_ = false;
    r.afterDelimiter_ = false;
  }

  std::string name_;
  char separator_;
  csv_parser parser_{};
  Position at_;
  Position fieldStart_;
  Position end_;
  bool fieldOpen_ = false;
  bool fieldQuoted_ = false;
  bool afterDelimiter_ = false;
  Row row_;
  // Rows the parser finished, handed on after it returns: never from inside
  // its callbacks, which may not throw.
  std::vector<Row> ready_;
};

class FieldCell final : public CellReader {
 public:
  FieldCell(const std::string& name, const TextCell& field) : name_(name), field_(field) {}
  const std::string& Text() const override { return field_.text; }

  std::uint32_t Number(std::uint32_t max, const std::string& what) const override {
    const std::optional<std::uint32_t> v = ParseNumber(field_.text, max);
    if (!v) Fail("expected " + what);
    return *v;
  }

  std::vector<std::uint8_t> Bytes(const std::string& what) const override {
    std::size_t bad = 0;
    const auto bytes = protocol::ParseHexBytes(field_.text, &bad);
    if (!bytes) {
      // The column of the bad value within the field, counted in characters.
      const std::string_view before(field_.text.data(), bad);
      const auto chars = static_cast<std::size_t>(
          std::count_if(before.begin(), before.end(), [](char c) { return !IsContinuation(static_cast<unsigned char>(c)); }));
      throw FrameListError(name_, field_.at.line, field_.at.column + chars,
                           "expected " + what + " as hex bytes separated by spaces, such as \"01 A2\", not '" +
                               field_.text + "'");
    }
    if (bytes->size() > protocol::MaxDataBytes) {
      throw FrameListError(name_, field_.at.line, field_.at.column,
                           "expected at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                               std::to_string(bytes->size()));
    }
    return *bytes;
  }

  [[noreturn]] void Fail(const std::string& expected) const override {
    throw FrameListError(name_, field_.at.line, field_.at.column, expected + ", not '" + field_.text + "'");
  }

 private:
  const std::string& name_;
  const TextCell& field_;
};

using ColumnMap = std::array<std::optional<std::size_t>, FrameListColumnCount>;

// A row's cells by column, as typed.
FrameListCells CellsOfRow(const Row& row, const ColumnMap& columns) {
  FrameListCells cells;
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    if (columns[c] && *columns[c] < row.size()) cells[c] = row[*columns[c]].text;
  }
  return cells;
}

RunRequest ParseRow(const std::string& name, const Row& row, const ColumnMap& columns,
                    const FrameListDefaults& defaults) {
  RunRequest r;
  r.line = row.empty() ? 0 : row.front().at.line;
  r.header.source = defaults.source;
  std::optional<FieldCell> expectCell;
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    const auto column = static_cast<Column>(c);
    const bool present = columns[c] && *columns[c] < row.size() && !row[*columns[c]].text.empty();
    if (!present) {
      if (column == Column::To) {
        // The cell is empty: point at where it would be, or at the row's start.
        Position at = row.empty() ? Position{} : row.front().at;
        if (columns[c] && *columns[c] < row.size()) at = row[*columns[c]].at;
        throw FrameListError(name, at.line, at.column, "expected a destination address (0..255, decimal or 0x hex)");
      }
      continue;
    }
    const FieldCell cell(name, row[*columns[c]]);
    ReadCell(column, cell, r);
    if (column == Column::Expect) expectCell.emplace(name, row[*columns[c]]);
  }
  CheckRow(r, expectCell ? &*expectCell : nullptr);
  return r;
}

// Which column holds each of the list's columns, from the header row.
ColumnMap ColumnsOf(const std::string& name, const Row& header) {
  ColumnMap columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::optional<Column> known = FindFrameListColumn(header[i].text);
    if (!known) continue;  // a column of a saved log, or a note of the user's
    std::optional<std::size_t>& slot = columns[static_cast<std::size_t>(*known)];
    if (slot) {
      throw FrameListError(name, header[i].at.line, header[i].at.column,
                           "expected each column once, not '" + header[i].text + "' again");
    }
    slot = i;
  }
  if (!columns[static_cast<std::size_t>(Column::To)]) {
    const Position at = header.empty() ? Position{} : header.front().at;
    throw FrameListError(name, at.line, at.column, "expected a header row with a 'to' column");
  }
  return columns;
}

// Where a CSV log of our own has what came back: such a list replays with
// each request expecting that.
struct RecordColumns {
  std::optional<std::size_t> verdict, checksum, command, extension, data;
  bool IsLog() const { return verdict && checksum && command && extension && data; }
};

RecordColumns RecordColumnsOf(const Row& header) {
  const auto find = [&](RecordFieldId id) -> std::optional<std::size_t> {
    const std::string column = FlatName(RecordFieldOf(id));
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i].text == column) return i;
    }
    return std::nullopt;
  };
  return {find(RecordFieldId::Verdict), find(RecordFieldId::ChecksumOk), find(RecordFieldId::ReplyCommand),
          find(RecordFieldId::ReplyExtension), find(RecordFieldId::ReplyData)};
}

RecordedReply RecordedReplyOf(const std::string& name, const Row& row, const RecordColumns& at) {
  const auto cell = [&](std::size_t c) -> const TextCell& { return c < row.size() ? row[c] : row.front(); };
  const auto text = [&](std::size_t c) { return c < row.size() ? row[c].text : std::string(); };
  RecordedReply reply;
  reply.verdict = text(*at.verdict);
  if (text(*at.checksum) != "true") return reply;
  reply.frame = true;
  reply.command = static_cast<std::uint8_t>(FieldCell(name, cell(*at.command)).Number(limits::ByteMax, "the reply's command"));
  reply.extension =
      static_cast<std::uint16_t>(FieldCell(name, cell(*at.extension)).Number(limits::WordMax, "the reply's extension"));
  if (!text(*at.data).empty()) reply.data = FieldCell(name, cell(*at.data)).Bytes("the reply's data");
  return reply;
}

// Windows-1251's upper half, as Unicode code points (0 where it has none).
constexpr std::array<char16_t, 64> Cp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

FrameListError::FrameListError(std::string file, std::size_t line, std::size_t column, std::string message)
    : std::runtime_error(line == 0 ? file + ": " + message
                                   : file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(std::move(message)) {}

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || ptr != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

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

static FrameList ParseList(std::string_view raw, const std::string& name, const FrameListDefaults& defaults, bool keepCells) {
  // A spreadsheet may save UTF-8 with a byte order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (raw.substr(0, bom.size()) == bom) raw.remove_prefix(bom.size());
  std::string converted;
  if (defaults.encoding == TextEncoding::Windows1251) {
    converted = Windows1251ToUtf8(raw);
    raw = converted;
  } else if (const std::optional<std::size_t> bad = FirstBadUtf8(raw)) {
    const Position at = PositionOf(raw, *bad);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(raw[*bad]));
    throw FrameListError(name, at.line, at.column,
                         std::string("expected UTF-8 text, not the byte ") + byte + " (byte " +
                             std::to_string(*bad + 1) +
                             " of the file); save the list as UTF-8, or read it with --encoding cp1251");
  }
  const std::string_view text = raw;

  RowReader reader(name, defaults.separator ? defaults.separator : DetectSeparator(text));
  std::optional<Row> header;
  ColumnMap columns;
  RecordColumns record;
  FrameList list;
  reader.Read(text, [&](Row& row) {
    if (!header) {
      header = std::move(row);
      columns = ColumnsOf(name, *header);
      record = RecordColumnsOf(*header);
      return;
    }
    // A row of empty cells, as a spreadsheet leaves below a list, is skipped.
    if (std::all_of(row.begin(), row.end(), [](const TextCell& f) { return f.text.empty(); })) return;
    for (std::size_t c = header->size(); c < row.size(); ++c) {
      if (row[c].text.empty()) continue;
      throw FrameListError(name, row[c].at.line, row[c].at.column,
                           "expected at most " + std::to_string(header->size()) +
                               " cells, as the header row has, not a cell more: '" + row[c].text + "'");
    }
    if (list.requests.size() == MaxFrameListRequests) {
      throw FrameListError(name, row.front().at.line, 1,
                           "expected at most " + std::to_string(MaxFrameListRequests) +
                               " requests in a list: run a shorter one with --repeat");
    }
    RunRequest request = ParseRow(name, row, columns, defaults);
    if (record.IsLog()) ExpectRecorded(RecordedReplyOf(name, row, record), request);
    list.requests.push_back(std::move(request));
    if (keepCells) list.cells.push_back(CellsOfRow(row, columns));
  });
  if (!header) throw FrameListError(name, 1, 1, "expected a header row naming the columns, such as to,command,data");
  if (list.requests.empty()) {
    // The line after the header, or the header's own when the text ends there.
    const std::size_t line = std::min(header->front().at.line + 1, reader.End().line);
    throw FrameListError(name, line, 1, "expected at least one request after the header row");
  }
  return list;
}

FrameList ParseFrameListWithCells(std::string_view text, const std::string& name, const FrameListDefaults& defaults) {
  return ParseList(text, name, defaults, true);
}

std::vector<RunRequest> ParseFrameList(std::string_view text, const std::string& name,
                                       const FrameListDefaults& defaults) {
  return ParseList(text, name, defaults, false).requests;
}

std::string ReadFrameListText(const std::filesystem::path& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    if (std::cin.bad()) throw FrameListError("stdin", 0, 0, "cannot be read");
    return text.str();
  }
  const std::string name = path.string();
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FrameListError(name, 0, 0, "is a directory, not a frame list");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FrameListError(name, 0, 0, std::string("cannot be read: ") + std::strerror(errno));
  text << in.rdbuf();
  if (in.bad()) throw FrameListError(name, 0, 0, "cannot be read");
  return text.str();
}

std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults) {
  const std::string text = ReadFrameListText(path);
  const std::string name = path == "-" ? std::string("stdin") : path.string();
  if (IsJsonLinesLog(text)) return ReplayJsonLines(text, name);
  return ParseFrameList(text, name, defaults);
}

}  // namespace exchange
