#pragma once
// CSV tables a person writes in an editor and a spreadsheet opens (frame
// lists, device tables): rows of cells, each cell with the line and column it
// started at, so that an error points at it as FILE:LINE:COLUMN. Lines
// starting with '#' between rows are comments. Cells are separated by commas,
// or by semicolons as a spreadsheet writes them in locales whose decimal mark
// is a comma: the header row tells which.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// A file or row that cannot be read: where, and what was expected there.
class TableError : public std::runtime_error {
 public:
  TableError(std::string file, std::size_t line, std::size_t column, std::string message);
  const std::string& File() const { return file_; }
  std::size_t Line() const { return line_; }      // from 1; 0 when the file itself failed
  std::size_t Column() const { return column_; }  // the field's first character, from 1
  const std::string& Message() const { return message_; }

 private:
  std::string file_;
  std::size_t line_;
  std::size_t column_;
  std::string message_;
};

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

struct TextCell {
  std::string text;
  TextPosition at;
};
using TextRow = std::vector<TextCell>;

// A byte that continues a UTF-8 character (it starts no column).
constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Where the first byte that is not part of a UTF-8 character stands, if any.
std::optional<std::size_t> FirstBadUtf8(std::string_view s);
TextPosition PositionOf(std::string_view text, std::size_t offset);

// The header row's separator: a semicolon when the first line that is no
// comment has more of them than commas, outside quotes.
char DetectSeparator(std::string_view text);

// A cell longer than this is no table's: refused before it fills memory.
inline constexpr std::size_t MaxCellBytes = 65536;

// Feeds the text to the CSV parser, so each cell knows the line and column it
// started at. Throws TableError at the first byte that cannot be read; `name`
// is the file's name in errors. The text may come whole (Read) or in pieces
// as it is read from a file (Feed each, then Finish); after a throw the
// reader takes nothing more.
class RowReader {
 public:
  RowReader(std::string name, char separator);
  ~RowReader();
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  // Hands each row of `text` (UTF-8) to `onRow` as soon as it is whole; rows
  // are not kept.
  void Read(std::string_view text, const std::function<void(TextRow&)>& onRow);
  // The next piece of the text; rows that end in it are handed on.
  void Feed(std::string_view piece, const std::function<void(TextRow&)>& onRow);
  // The text's end: the last row, if it has no line end.
  void Finish(const std::function<void(TextRow&)>& onRow);
  // Where the text read so far ends.
  TextPosition End() const;

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// A row of empty cells, as a spreadsheet leaves below a table.
bool IsEmptyRow(const TextRow& row);

}  // namespace exchange
