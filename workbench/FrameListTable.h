#pragma once
// The runner's frame list as a table a person edits: one row per request, the
// frame list file's columns. The table is read back by the frame list's own
// parser, so the window and the command line accept exactly the same lists.

#include <QString>
#include <QStringList>
#include <vector>

#include "exchange/Run.h"

namespace workbench {

// The frame list's columns, in the table's order, as the file names them.
const QStringList& FrameListColumns();

// A request as the table's cells.
QStringList CellsOf(const exchange::RunRequest& request);

// The rows as a frame list file (a header row, then the non-empty rows), and
// for each written line the table row it came from and where each cell starts.
struct FrameListText {
  QString text;
  std::vector<int> rowOfLine;                  // by line, from 1; -1 for the header
  std::vector<std::vector<int>> cellStarts;    // by line: each cell's first character, from 1
};
FrameListText FrameListFile(const std::vector<QStringList>& rows);

// The table cell a parser position points at: row and column, or {-1, -1}.
std::pair<int, int> CellAt(const FrameListText& file, std::size_t line, std::size_t column);

}  // namespace workbench
