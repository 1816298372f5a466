#include "exchange/lists/CsvRows.h"

#include <csv.h>

#include <algorithm>
#include <utility>

namespace exchange {

TableError::TableError(std::string file, std::size_t line, std::size_t column, std::string message)
    : std::runtime_error(line == 0 ? file + ": " + message
                                   : file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      file_(std::move(file)),
      line_(line),
      column_(column),
      message_(std::move(message)) {}

struct RowReader::Parser {
  Parser(std::string name, char separator) : name_(std::move(name)), separator_(separator) {
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw TableError(name_, 0, 0, "out of memory");
    csv_set_delim(&parser_, static_cast<unsigned char>(separator_));
  }
  ~Parser() { csv_free(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void Deliver(const std::function<void(TextRow&)>& onRow) {
    const std::size_t n = std::exchange(readyCount_, 0);
    for (std::size_t i = 0; i < n; ++i) onRow(ready_[i]);
  }

  // Bytes go to the parser in runs: only a separator or a line end can end a
  // field or a row, so each of those goes alone, after the run before it,
  // and its callbacks see the position it stands at.
  void Feed(std::string_view text, const std::function<void(TextRow&)>& onRow) {
    bool& comment = comment_;
    std::size_t& fieldBytes = fieldBytes_;
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    TextPosition runAt;
    const auto parse = [&](std::size_t from, std::size_t length, const TextPosition& at) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + from);
      const std::size_t parsed = csv_parse(&parser_, bytes, length, OnField, OnRow, this);
      if (parsed == length) return;
      TextPosition where = at;
      for (std::size_t i = 0; i < parsed; ++i) Step(where, bytes[i]);
      throw TableError(name_, where.line, where.column,
                       std::string("expected a ") + (separator_ == ';' ? "semicolon" : "comma") +
                           " or the line's end after a quoted field, and quotes inside a field written twice");
    };
    // The run so far goes first, so that of two faults the earlier is told.
    const auto flush = [&] {
      if (runLength == 0) return;
      const std::size_t length = std::exchange(runLength, 0);
      parse(runStart, length, runAt);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const auto b = static_cast<unsigned char>(c);
      if (b == 0) {
        flush();
        throw TableError(name_, at_.line, at_.column, "expected text, not a NUL byte (0x00): is this a CSV file?");
      }
      if (comment) {
        if (c == '\n') comment = false;
      } else if (row_.empty() && !fieldOpen_ && !afterDelimiter_ && c == '#') {
        flush();
        comment = true;
      } else {
        if (!fieldOpen_ && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != separator_) {
          fieldStart_ = at_;
          fieldOpen_ = true;
          fieldQuoted_ = c == '"';
          fieldBytes = 0;
        } else if (fieldOpen_ && !fieldQuoted_ && c == '"') {
          flush();
          throw TableError(name_, at_.line, at_.column,
                               "expected no quote inside a cell that does not start with one: quote the whole cell "
                               "and write the quote twice (\"a \"\"b\"\"\")");
        }
        afterDelimiter_ = c == separator_;
        if (fieldOpen_) ++fieldBytes;
        if (fieldBytes > MaxCellBytes) {
          flush();
          throw TableError(name_, fieldStart_.line, fieldStart_.column,
                               "expected a cell of at most " + std::to_string(MaxCellBytes) +
                                   " bytes: no request needs more");
        }
        if (c == separator_ || c == '\n' || c == '\r') {
          flush();
          parse(i, 1, at_);
        } else {
          if (runLength == 0) {
            runStart = i;
            runAt = at_;
          }
          ++runLength;
        }
      }
      Advance(b);
      if (readyCount_ > 0) Deliver(onRow);
    }
    flush();
  }

  void Finish(const std::function<void(TextRow&)>& onRow) {
    if (csv_fini(&parser_, OnField, OnRow, this) != 0) {
      throw TableError(name_, fieldStart_.line, fieldStart_.column,
                           "expected a quote to close this field before the end of the file");
    }
    Deliver(onRow);
  }

  TextPosition End() const { return at_; }

  void Advance(unsigned char b) { Step(at_, b); }
  static void Step(TextPosition& at, unsigned char b) {
    if (b == '\n') {
      ++at.line;
      at.column = 1;
    } else if (!IsContinuation(b)) {
      ++at.column;
    }
  }

  static void OnField(void* s, std::size_t n, void* self) {
    auto& r = *static_cast<Parser*>(self);
    r.row_.push_back({std::string(static_cast<const char*>(s), n), r.fieldOpen_ ? r.fieldStart_ : r.at_});
    r.fieldOpen_ = false;
    r.fieldQuoted_ = false;
  }

  static void OnRow(int, void* self) {
    auto& r = *static_cast<Parser*>(self);
    // The finished row changes places with a spent one, whose cells are
    // filled again: a long list makes no allocation a row.
    if (r.ready_.size() == r.readyCount_) r.ready_.emplace_back();
    std::swap(r.ready_[r.readyCount_++], r.row_);
    r.row_.clear();
    r.fieldOpen_ = false;
    r.fieldQuoted_ = false;
    r.afterDelimiter_ = false;
  }

  std::string name_;
  char separator_;
  csv_parser parser_{};
  TextPosition at_;
  TextPosition fieldStart_;
  bool comment_ = false;
  std::size_t fieldBytes_ = 0;
  bool fieldOpen_ = false;
  bool fieldQuoted_ = false;
  bool afterDelimiter_ = false;
  TextRow row_;
  // Rows the parser finished, handed on after it returns: never from inside
  // its callbacks, which may not throw.
  std::vector<TextRow> ready_;
  std::size_t readyCount_ = 0;
};

RowReader::RowReader(std::string name, char separator) : parser_(std::make_unique<Parser>(std::move(name), separator)) {}
RowReader::~RowReader() = default;
void RowReader::Read(std::string_view text, const std::function<void(TextRow&)>& onRow) {
  Feed(text, onRow);
  Finish(onRow);
}
void RowReader::Feed(std::string_view piece, const std::function<void(TextRow&)>& onRow) { parser_->Feed(piece, onRow); }
void RowReader::Finish(const std::function<void(TextRow&)>& onRow) { parser_->Finish(onRow); }
TextPosition RowReader::End() const { return parser_->End(); }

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

TextPosition PositionOf(std::string_view text, std::size_t offset) {
  TextPosition at;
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

bool IsEmptyRow(const TextRow& row) {
  return std::all_of(row.begin(), row.end(), [](const TextCell& c) { return c.text.empty(); });
}

}  // namespace exchange
