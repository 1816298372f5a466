/*
 * Turns run requests into table cells, writes the table back out as CSV text, and maps a position
 * in that text to the cell it came from. The column list fixes the order: CellsOf fills its cells
 * in that order and FrameListFile writes it as the header. While writing, FrameListFile notes the
 * table row and the cell starts of the line, and CellAt later looks a line and column up in those
 * notes.
 */
#include "workbench/FrameListTable.h"
#include "workbench/HexString.h"


namespace workbench {

namespace {


// An unset value becomes an empty cell, while a set zero is written as "0", so the two stay apart
// in the table.
template <typename T>
QString Optional(const std::optional<T>& value) {
  return value ? QString::number(*value) : QString();
}

// A field as CSV writes it: quoted when it holds a separator, a quote or a line break.
QString Quoted(const QString& cell) {
  // Most cells need no quoting and go out as they are. Otherwise quotes inside are doubled before
  // the outer pair is added: a"b becomes "a""b".
  if (!cell.contains(u',') && !cell.contains(u'"') && !cell.contains(u'\n') && !cell.contains(u'\r')) return cell;
  QString quoted = cell;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

const QStringList& FrameListColumns() {
  static const QStringList columns = {
      QStringLiteral("to"),
      QStringLiteral("from"),
      QStringLiteral("transaction"),
      QStringLiteral("command"),
      QStringLiteral("extension"),
      QStringLiteral("data"),
      QStringLiteral("expect"),
      QStringLiteral("expect_command"),
      QStringLiteral("expect_extension"),
      QStringLiteral("expect_data"),
      QStringLiteral("expect_data_prefix"),
      QStringLiteral("expect_transaction"),
      QStringLiteral("expect_length"),
      QStringLiteral("comment"),
  };
  return columns;
}

// The cells stand in the order of FrameListColumns; a column added or moved there has to be added
// or moved here too.
QStringList CellsOf(const exchange::RunRequest& request) {
  const protocol::Expectations& expect = request.expect;
  QString expectTransaction = Optional(expect.transaction);
  // "same" takes the place of a transaction number when both are set, as the two share one column.
  if (expect.sameTransaction) expectTransaction = QStringLiteral("same");
  return {
      QString::number(request.header.destination),
      QString::number(request.header.source),
      Optional(request.transaction),
      QString::number(request.header.command),
      QString::number(request.header.extension),
      HexString(request.data),
      expect.none ? QStringLiteral("none") : QString(),
      Optional(expect.command),
      Optional(expect.extension),
      expect.data ? HexString(*expect.data) : QString(),
      expect.dataPrefix ? HexString(*expect.dataPrefix) : QString(),
      expectTransaction,
      Optional(expect.length),
      QString::fromStdString(request.comment),
  };
}

FrameListText FrameListFile(const std::vector<QStringList>& rows) {
  FrameListText file;
  // A filler entry at index 0 in both vectors, so that a line number counted from 1 indexes them
  // directly.
  file.rowOfLine.push_back(-1);  // lines count from 1
  file.cellStarts.emplace_back();
  auto addLine = [&file](const QStringList& cells, int row) {
    std::vector<int> starts;
    QString line;
    for (const QString& cell : cells) {
      if (!starts.empty()) line += u',';
      // Taken before the cell is appended, so it is the place of the cell's first character, or of
      // its opening quote. Cells 1, 2 and an empty one give "1,2," and the starts 1, 3 and 5.
      starts.push_back(static_cast<int>(line.size()) + 1);
      line += Quoted(cell);
    }
    file.text += line + u'\n';
    file.rowOfLine.push_back(row);
    file.cellStarts.push_back(std::move(starts));
  };
  addLine(FrameListColumns(), -1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool empty = true;
    // A row of blanks is left out of the text, so later lines and table rows no longer run in
    // step; the row index kept with the line bridges the gap.
    for (const QString& cell : rows[r]) empty = empty && cell.trimmed().isEmpty();
    if (!empty) addLine(rows[r], static_cast<int>(r));
  }
  return file;
}

std::pair<int, int> CellAt(const FrameListText& file, std::size_t line, std::size_t column) {
  if (line == 0 || line >= file.rowOfLine.size() || file.rowOfLine[line] < 0) return {-1, -1};
  const std::vector<int>& starts = file.cellStarts[line];
  int cell = 0;
  for (std::size_t c = 0; c < starts.size(); ++c) {
    // The last cell that starts at or before the column wins. With starts 1, 3 and 5, column 4
    // gives cell 1; column 0 lies before the first start and gives cell 0.
    if (static_cast<std::size_t>(starts[c]) <= column) cell = static_cast<int>(c);
  }
  return {file.rowOfLine[line], cell};
}

}  // namespace workbench
