#include "exchange/FrameList.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "protocol/HexText.h"

namespace exchange {
namespace {

enum class Column {
  To, From, Transaction, Command, Extension, Data, Expect, ExpectCommand, ExpectExtension, ExpectData,
  ExpectDataPrefix, ExpectTransaction, ExpectLength, Comment,
};
constexpr std::array<std::pair<std::string_view, Column>, 14> ColumnNames = {{
    {"to", Column::To},
    {"from", Column::From},
    {"transaction", Column::Transaction},
    {"command", Column::Command},
    {"extension", Column::Extension},
    {"data", Column::Data},
    {"expect", Column::Expect},
    {"expect_command", Column::ExpectCommand},
    {"expect_extension", Column::ExpectExtension},
    {"expect_data", Column::ExpectData},
    {"expect_data_prefix", Column::ExpectDataPrefix},
    {"expect_transaction", Column::ExpectTransaction},
    {"expect_length", Column::ExpectLength},
    {"comment", Column::Comment},
}};

constexpr std::uint32_t ByteMax = 255;
constexpr std::uint32_t WordMax = 65535;
constexpr std::string_view Same = "same";

struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct Field {
  std::string text;
  Position at;
};
using Row = std::vector<Field>;

// Feeds the text to the CSV parser one byte at a time, so each field knows
// the line and column it started at. Lines starting with '#' between rows are
// comments.
class RowReader {
 public:
  RowReader(std::string name) : name_(std::move(name)) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw FrameListError(name_, 0, 0, "out of memory");
  }
  ~RowReader() { csv_free(&parser_); }
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  std::vector<Row> Read(std::string_view text) {
    // A spreadsheet may save UTF-8 with a byte order mark.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    bool comment = false;
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (comment) {
        if (c == '\n') comment = false;
      } else if (row_.empty() && !fieldOpen_ && !afterDelimiter_ && c == '#') {
        comment = true;
      } else {
        if (!fieldOpen_ && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ',') {
          fieldStart_ = at_;
          fieldOpen_ = true;
        }
        afterDelimiter_ = c == ',';
        if (csv_parse(&parser_, &b, 1, OnField, OnRow, this) != 1) {
          throw FrameListError(name_, at_.line, at_.column,
                               "expected a comma or the line's end after a quoted field, and quotes inside a "
                               "field written twice");
        }
      }
      Advance(b);
    }
    end_ = at_;
    if (csv_fini(&parser_, OnField, OnRow, this) != 0) {
      throw FrameListError(name_, fieldStart_.line, fieldStart_.column,
                           "expected a quote to close this field before the end of the file");
    }
    return std::move(rows_);
  }

  // Where the text ended.
  Position End() const { return end_; }

 private:
  void Advance(unsigned char b) {
    if (b == '\n') {
      ++at_.line;
      at_.column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++at_.column;
    }
  }

  static void OnField(void* s, std::size_t n, void* self) {
    auto& r = *static_cast<RowReader*>(self);
    r.row_.push_back({std::string(static_cast<const char*>(s), n), r.fieldOpen_ ? r.fieldStart_ : r.at_});
    r.fieldOpen_ = false;
  }

  static void OnRow(int, void* self) {
    auto& r = *static_cast<RowReader*>(self);
    r.rows_.push_back(std::move(r.row_));
    r.row_.clear();
    r.fieldOpen_ = false;
    r.afterDelimiter_ = false;
  }

  std::string name_;
  csv_parser parser_{};
  Position at_;
  Position fieldStart_;
  Position end_;
  bool fieldOpen_ = false;
  bool afterDelimiter_ = false;
  Row row_;
  std::vector<Row> rows_;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class RowParser {
 public:
  RowParser(const std::string& name, const Row& row, const std::map<Column, std::size_t>& columns,
            const FrameListDefaults& defaults)
      : name_(name), row_(row), columns_(columns), defaults_(defaults) {}

  RunRequest Parse() {
    RunRequest r;
    r.line = row_.empty() ? 0 : row_.front().at.line;
    r.header.destination = Byte(Column::To, "a destination address (0..255, decimal or 0x hex)").value();
    r.header.source = Byte(Column::From, "a source address (0..255)").value_or(defaults_.source);
    r.transaction = Byte(Column::Transaction, "a transaction number (0..255), or nothing for the next one");
    r.header.command = Byte(Column::Command, "a command (0..255)").value_or(0);
    r.header.extension = Word(Column::Extension, "an extension (0..65535)").value_or(0);
    if (const Field* f = Get(Column::Data)) r.data = Bytes(*f, "data");

    protocol::Expectations& e = r.expect;
    if (const Field* f = Get(Column::Expect)) {
      const std::string v = Lower(f->text);
      if (v == "none") {
        e.none = true;
      } else if (v != "reply") {
        Throw(*f, "expected 'reply' or 'none'");
      }
    }
    if (const Field* f = Get(Column::ExpectCommand)) {
      e.command = IsSame(*f) ? r.header.command : ByteOf(*f, "'same' or a command (0..255)");
    }
    if (const Field* f = Get(Column::ExpectExtension)) {
      e.extension = IsSame(*f) ? r.header.extension : WordOf(*f, "'same' or an extension (0..65535)");
    }
    if (const Field* f = Get(Column::ExpectData)) e.data = IsSame(*f) ? r.data : Bytes(*f, "'same' or data");
    if (const Field* f = Get(Column::ExpectDataPrefix)) {
      e.dataPrefix = IsSame(*f) ? r.data : Bytes(*f, "'same' or data");
    }
    if (const Field* f = Get(Column::ExpectTransaction)) {
      if (IsSame(*f)) {
        e.sameTransaction = true;
      } else {
        e.transaction = ByteOf(*f, "'same' or a transaction number (0..255)");
      }
    }
    if (const Field* f = Get(Column::ExpectLength)) {
      const std::uint32_t n = NumberOf(*f, ByteMax, "a reply length (10..255 bytes)");
      if (n < protocol::MinFrameLength) Throw(*f, "expected a reply length (10..255 bytes)");
      e.length = static_cast<std::uint8_t>(n);
    }
    if (const Field* f = Get(Column::Comment)) r.comment = f->text;
    if (e.none && (e.command || e.extension || e.data || e.dataPrefix || e.sameTransaction || e.transaction || e.length)) {
      Throw(*Get(Column::Expect), "expected 'reply': a row that expects no reply cannot expect its fields");
    }
    return r;
  }

 private:
  // The row's field in `column`; nothing when it is empty or missing.
  const Field* Get(Column column) {
    const auto it = columns_.find(column);
    if (it == columns_.end() || it->second >= row_.size()) return nullptr;
    const Field& f = row_[it->second];
    return f.text.empty() ? nullptr : &f;
  }

  [[noreturn]] void Throw(const Field& f, const std::string& message) {
    throw FrameListError(name_, f.at.line, f.at.column, message + ", not '" + f.text + "'");
  }
  [[noreturn]] void ThrowMissing(Column column, const std::string& what) {
    // The cell is empty: point at where it would be, or at the row's start.
    const auto it = columns_.find(column);
    Position at = row_.empty() ? Position{} : row_.front().at;
    if (it != columns_.end() && it->second < row_.size()) at = row_[it->second].at;
    throw FrameListError(name_, at.line, at.column, "expected " + what);
  }

  static bool IsSame(const Field& f) { return Lower(f.text) == Same; }

  std::uint32_t NumberOf(const Field& f, std::uint32_t max, const std::string& what) {
    const std::optional<std::uint32_t> v = ParseNumber(f.text, max);
    if (!v) Throw(f, "expected " + what);
    return *v;
  }
  std::uint8_t ByteOf(const Field& f, const std::string& what) {
    return static_cast<std::uint8_t>(NumberOf(f, ByteMax, what));
  }
  std::uint16_t WordOf(const Field& f, const std::string& what) {
    return static_cast<std::uint16_t>(NumberOf(f, WordMax, what));
  }

  std::optional<std::uint8_t> Byte(Column column, const std::string& what) {
    const Field* f = Get(column);
    if (!f) {
      if (column == Column::To) ThrowMissing(column, what);
      return std::nullopt;
    }
    return ByteOf(*f, what);
  }
  std::optional<std::uint16_t> Word(Column column, const std::string& what) {
    const Field* f = Get(column);
    if (!f) return std::nullopt;
    return WordOf(*f, what);
  }

  std::vector<std::uint8_t> Bytes(const Field& f, const std::string& what) {
    std::size_t bad = 0;
    const auto bytes = protocol::ParseHexBytes(f.text, &bad);
    if (!bytes) {
      // The column of the bad value within the field, counted in characters.
      const std::string_view before(f.text.data(), bad);
      const auto chars = static_cast<std::size_t>(
          std::count_if(before.begin(), before.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
      throw FrameListError(name_, f.at.line, f.at.column + chars,
                           "expected " + what + " as hex bytes separated by spaces, such as \"01 A2\", not '" +
                               f.text + "'");
    }
    if (bytes->size() > protocol::MaxDataBytes) {
      throw FrameListError(name_, f.at.line, f.at.column,
                           "expected at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                               std::to_string(bytes->size()));
    }
    return *bytes;
  }

  const std::string& name_;
  const Row& row_;
  const std::map<Column, std::size_t>& columns_;
  const FrameListDefaults& defaults_;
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

std::vector<RunRequest> ParseFrameList(std::string_view text, const std::string& name,
                                       const FrameListDefaults& defaults) {
  RowReader reader(name);
  const std::vector<Row> rows = reader.Read(text);
  if (rows.empty()) throw FrameListError(name, 1, 1, "expected a header row naming the columns, such as to,command,data");

  const Row& header = rows.front();
  std::map<Column, std::size_t> columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string key = Lower(header[i].text);
    const auto known = std::find_if(ColumnNames.begin(), ColumnNames.end(), [&](const auto& c) { return c.first == key; });
    if (known == ColumnNames.end()) continue;  // a column of a saved log, or a note of the user's
    if (!columns.emplace(known->second, i).second) {
      throw FrameListError(name, header[i].at.line, header[i].at.column, "expected each column once, not '" + header[i].text + "' again");
    }
  }
  if (!columns.contains(Column::To)) {
    const Position at = header.empty() ? Position{} : header.front().at;
    throw FrameListError(name, at.line, at.column, "expected a header row with a 'to' column");
  }

  std::vector<RunRequest> requests;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // A row of empty cells, as a spreadsheet leaves below a list, is skipped.
    const Row& row = rows[i];
    if (std::all_of(row.begin(), row.end(), [](const Field& f) { return f.text.empty(); })) continue;
    requests.push_back(RowParser(name, row, columns, defaults).Parse());
  }
  if (requests.empty()) {
    // The line after the header, or the header's own when the text ends there.
    const std::size_t line = std::min(header.front().at.line + 1, reader.End().line);
    throw FrameListError(name, line, 1, "expected at least one request after the header row");
  }
  return requests;
}

std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FrameListError(name, 0, 0, std::string("cannot be read: ") + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw FrameListError(name, 0, 0, "cannot be read");
  return ParseFrameList(text.str(), name, defaults);
}

}  // namespace exchange
