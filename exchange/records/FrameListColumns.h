#pragma once
// The columns of a frame list, in one table: each column's name as the file
// writes it, how its cell is read into a request, and how a request writes it
// back. The parser, the workbench's table and its writer all walk this table,
// so a list written here always reads back to the same requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/records/Request.h"

namespace exchange {

enum class FrameListColumn : std::size_t {
  To, From, Transaction, Command, Extension, Data, Expect, ExpectCommand, ExpectExtension, ExpectData,
  ExpectDataPrefix, ExpectTransaction, ExpectLength, Comment, Corrupt,
  Count,
};
inline constexpr std::size_t FrameListColumnCount = static_cast<std::size_t>(FrameListColumn::Count);

std::string_view FrameListColumnName(FrameListColumn column);
// The column a header cell names (any case), or nothing.
std::optional<FrameListColumn> FindFrameListColumn(std::string_view name);

// One cell of a row as the parser hands it to its column: the text, and ways
// to read it that throw FrameListError at the cell's position.
class CellReader {
 public:
  virtual ~CellReader() = default;
  virtual const std::string& Text() const = 0;
  // The cell's text is "same" (any case): the request's own value.
  bool IsSame() const;
  virtual std::uint32_t Number(std::uint32_t max, const std::string& what) const = 0;
  virtual std::vector<std::uint8_t> Bytes(const std::string& what) const = 0;
  [[noreturn]] virtual void Fail(const std::string& expected) const = 0;
};

// Reads the cell of `column` into the request. Columns are read in the
// table's order, so an expectation's "same" sees the request's value.
void ReadCell(FrameListColumn column, const CellReader& cell, RunRequest& request);
// What a row must satisfy once every cell is read; throws at `expectCell`
// (the row's expect cell) when it does not.
void CheckRow(const RunRequest& request, const CellReader* expectCell);

// A row's cells by column, as typed (empty: left out).
using FrameListCells = std::array<std::string, FrameListColumnCount>;
// A request's cells as the list would write them.
FrameListCells CellsOf(const RunRequest& request);

// Rows as a frame list file: a header row of `to` and every column some row
// fills, in the layout's order, then every row that is not all empty; cells
// quoted as the logs quote them. For each written line, the row it came from
// and where each written cell starts, so a parser's position points back at
// a cell.
struct FrameListText {
  std::string text;
  std::vector<int> rowOfLine;                            // by line, from 1; -1 for the header
  std::vector<std::vector<std::size_t>> cellStarts;      // by line: each cell's first character, from 1
  std::vector<FrameListColumn> columns;                  // the written columns, in order
};
// How a list read from a file stood, so a list written back keeps it: its
// columns in the header's order (columns it did not name follow in the
// table's order), and its comment lines, each before the row it preceded
// (rows.size(): after the last), or above the header.
struct FrameListLayout {
  std::vector<FrameListColumn> order;
  struct Comment {
    std::size_t beforeRow;
    std::string text;  // the whole line, '#' included
    bool aboveHeader = false;  // a file's opening lines, before its header row
  };
  std::vector<Comment> comments;
};
FrameListText WriteFrameList(const std::vector<FrameListCells>& rows, const FrameListLayout& layout = {});

// The row and column a parser position points at, or nothing.
struct CellPosition {
  int row;
  FrameListColumn column;
};
std::optional<CellPosition> CellAt(const FrameListText& file, std::size_t line, std::size_t column);

}  // namespace exchange
