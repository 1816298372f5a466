#pragma once
// The tables a person writes (frame lists, device tables), read one way: the
// header row names the columns, in any order; each row's cells are handed on
// by column with the place they stand at, so that any fault points at it as
// FILE:LINE:COLUMN. What the reader checks for every table (a column named
// twice, the required column and its cell, cells beyond the header's, the
// most rows a table may have, a text that is no UTF-8) it says in one
// wording; what differs from table to table is in its TableLayout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/lists/CsvRows.h"

namespace exchange {

enum class TextEncoding : std::uint8_t { Utf8, Windows1251 };

// Text in Windows-1251 (what older Russian tools save) as UTF-8.
std::string Windows1251ToUtf8(std::string_view text);

// What a header cell that names no column of the table makes of it.
enum class UnknownColumns : std::uint8_t {
  Ignore,  // a column of a saved log, or a note of the user's
  Refuse,  // a mistyped column would silently change what the table does
};

// One kind of table: its columns and the words its messages use.
struct TableLayout {
  // Column names, in the table's order; a header cell names one in any case.
  std::vector<std::string_view> names;
  UnknownColumns unknown = UnknownColumns::Ignore;
  // "device table": what an unknown column is refused as not being of.
  std::string_view kind;
  // The column every table must have, and what its empty cell is refused as.
  std::size_t required = 0;
  std::string_view requiredCell;  // "expected a destination address (0..255, decimal or 0x hex)"
  // A header row shown by example ("to,command,data"), and whether a header
  // without the required column is shown it too.
  std::string_view example;
  bool exampleWhenRequiredMissing = false;
  // What a row is ("request"), and what a table longer than it may be is
  // told after "expected at most N " ("requests in a list: run a shorter
  // one with --repeat").
  std::string_view row;
  std::string_view tooManyRows;
  // What a text that is no UTF-8 is told to do.
  std::string_view notUtf8;
};

// How one file is read.
struct TableOptions {
  // The cell separator; 0: from the header row (a semicolon when it has more
  // of them than commas).
  char separator = 0;
  TextEncoding encoding = TextEncoding::Utf8;
  // The most data rows the table may have.
  std::size_t maxRows = 0;
};

using ColumnMap = std::vector<std::optional<std::size_t>>;

// A data row: its cells as the file has them, and by column.
class TableRow {
 public:
  TableRow(const TextRow& cells, const ColumnMap& columns) : cells_(cells), columns_(columns) {}
  const TextRow& Cells() const { return cells_; }
  std::size_t Line() const { return cells_.empty() ? 0 : cells_.front().at.line; }
  // The cell of a column, or nothing when the header has no such column or
  // the row stops before it.
  const TextCell* Cell(std::size_t column) const;
  // Whether the column's cell is there and not empty.
  bool Filled(std::size_t column) const;
  // Where the column's cell stands, or the row's start when it has none.
  TextPosition Where(std::size_t column) const;

 private:
  const TextRow& cells_;
  const ColumnMap& columns_;
};

// A cell with its place, and ways to read it that throw TableError there.
class PlacedCell {
 public:
  PlacedCell(const std::string& file, const TextCell& cell) : file_(file), cell_(cell) {}
  const std::string& Text() const { return cell_.text; }
  const TextPosition& At() const { return cell_.at; }
  // "expected ..., not 'TEXT'", at the cell's start.
  [[noreturn]] void Fail(const std::string& expected) const;
  // The message as it is, at a column of the cell's line.
  [[noreturn]] void FailAt(std::size_t column, const std::string& message) const;
  std::uint32_t Number(std::uint32_t min, std::uint32_t max, const std::string& what) const;
  // Hex bytes separated by spaces; a bad one is refused where it stands.
  std::vector<std::uint8_t> HexBytes(std::string_view text, const std::string& what) const;
  // The column of a byte offset within the cell, counted in characters.
  std::size_t ColumnAt(std::size_t offset) const;
  // "FILE:LINE:COLUMN: warning: text".
  std::string Warning(const std::string& text) const;

 private:
  const std::string& file_;
  const TextCell& cell_;
};

// Reads a table as its bytes come, piece by piece (or whole, in one piece):
// its start (a byte order mark, the separator from the header row) once the
// header row is in, then each data row as it ends. Throws TableError at the
// first fault; after a throw it takes nothing more.
class TableReader {
 public:
  using OnRow = std::function<void(const TableRow&)>;
  TableReader(std::string file, const TableLayout& layout, const TableOptions& options, OnRow onRow);

  void Feed(std::string_view bytes);
  // The file's end: the last row, and a table without a header or a row is
  // refused.
  void Finish();

  // Once the header row is in: its cells, and the cell of each column.
  const TextRow& Header() const { return header_ ? *header_ : none_; }
  const ColumnMap& Columns() const { return columns_; }
  const std::string& File() const { return file_; }

 private:
  void Start(bool end);
  void Convert(std::string_view bytes, bool end);
  void Rows(std::string_view text);
  void OnText(TextRow& row);
  void ReadHeader(TextRow& row);

  std::string file_;
  const TableLayout& layout_;
  TableOptions options_;
  OnRow onRow_;
  std::function<void(TextRow&)> onText_;
  // Bytes not given to the rows yet: the start until the header row is in,
  // then an unfinished character.
  std::string pending_;
  // Bytes of the file (after a byte order mark) given to the rows.
  std::size_t offset_ = 0;
  std::optional<RowReader> rows_;
  std::optional<TextRow> header_;
  TextRow none_;
  ColumnMap columns_;
  std::size_t count_ = 0;
};

}  // namespace exchange
