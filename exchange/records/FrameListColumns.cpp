/*
 * Turns the cells of a frame list into requests and back into text, driven by one table indexed by
 * FrameListColumn. FindFrameListColumn matches a header cell, ReadCell puts each cell into the
 * request, and CheckRow comes last, since it compares fields that different cells set. The other
 * way, CellsOf gives a request's cells and WriteFrameList lays rows out, recording where each cell
 * landed. CellAt uses that record to lead a line and column back to a row's cell.
 */
#include "exchange/records/FrameListColumns.h"

#include <algorithm>
#include <cctype>

#include "exchange/records/Escape.h"
#include "exchange/records/Limits.h"

namespace exchange {
namespace {

using Request = RunRequest;
using Cell = CellReader;
using limits::ByteMax;
using limits::WordMax;

constexpr std::string_view Same = "same";
constexpr std::string_view None = "none";
constexpr std::string_view Reply = "reply";

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::uint8_t ByteOf(const Cell& c, const std::string& what) { return static_cast<std::uint8_t>(c.Number(ByteMax, what)); }
std::uint16_t WordOf(const Cell& c, const std::string& what) { return static_cast<std::uint16_t>(c.Number(WordMax, what)); }

// An unset value becomes an empty cell, so a field left out stays distinct from one set to 0.
template <typename T>
std::string Text(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string();
}
std::string Hex(const std::optional<std::vector<std::uint8_t>>& v) { return v ? HexBytes(*v) : std::string(); }

struct Column {
  std::string_view name;
  void (*read)(const Cell&, Request&);
  std::string (*write)(const Request&);
};

// Entries stand in the order of the FrameListColumn enum, because lookups convert between index
// and enum by a plain cast. The array takes its size from the enum, so a column added there
// without an entry here leaves null function pointers at the end. Names must be lower case, as
// FindFrameListColumn lowers only the name it is given.
const std::array<Column, FrameListColumnCount> Table = {{
    {"to",
     [](const Cell& c, Request& r) { r.header.destination = ByteOf(c, "a destination address (0..255, decimal or 0x hex)"); },
     [](const Request& r) { return std::to_string(r.header.destination); }},
    {"from", [](const Cell& c, Request& r) { r.header.source = ByteOf(c, "a source address (0..255)"); },
     [](const Request& r) { return std::to_string(r.header.source); }},
    {"transaction",
     [](const Cell& c, Request& r) { r.transaction = ByteOf(c, "a transaction number (0..255), or nothing for the next one"); },
     [](const Request& r) { return Text(r.transaction); }},
    {"command", [](const Cell& c, Request& r) { r.header.command = ByteOf(c, "a command (0..255)"); },
     [](const Request& r) { return std::to_string(r.header.command); }},
    {"extension", [](const Cell& c, Request& r) { r.header.extension = WordOf(c, "an extension (0..65535)"); },
     [](const Request& r) { return std::to_string(r.header.extension); }},
    {"data", [](const Cell& c, Request& r) { r.data = c.Bytes("data"); },
     [](const Request& r) { return HexBytes(r.data); }},
    {"expect",
     [](const Cell& c, Request& r) {
       // 'reply' leaves the request as it was, and the writer gives an empty cell for it.
       const std::string v = Lower(c.Text());
       if (v == None) r.expect.none = true;
       else if (v != Reply) c.Fail("expected 'reply' or 'none'");
     },
     [](const Request& r) { return r.expect.none ? std::string(None) : std::string(); }},
    {"expect_command",
     [](const Cell& c, Request& r) {
       // 'same' is resolved on the spot, so the command must already be read: with command 16 it
       // stores 16, and the writer gives "16", not 'same'.
       r.expect.command = c.IsSame() ? r.header.command : ByteOf(c, "'same' or a command (0..255)");
     },
     [](const Request& r) { return Text(r.expect.command); }},
    {"expect_extension",
     [](const Cell& c, Request& r) {
       r.expect.extension = c.IsSame() ? r.header.extension : WordOf(c, "'same' or an extension (0..65535)");
     },
     [](const Request& r) { return Text(r.expect.extension); }},
    {"expect_data", [](const Cell& c, Request& r) { r.expect.data = c.IsSame() ? r.data : c.Bytes("'same' or data"); },
     [](const Request& r) { return Hex(r.expect.data); }},
    {"expect_data_prefix",
     [](const Cell& c, Request& r) { r.expect.dataPrefix = c.IsSame() ? r.data : c.Bytes("'same' or data"); },
     [](const Request& r) { return Hex(r.expect.dataPrefix); }},
    {"expect_transaction",
     [](const Cell& c, Request& r) {
       // Kept as a flag, not copied like the other 'same' cells: the request's transaction may be
       // left empty for the next number, so there may be no value to copy yet.
       if (c.IsSame()) r.expect.sameTransaction = true;
       else r.expect.transaction = ByteOf(c, "'same' or a transaction number (0..255)");
     },
     [](const Request& r) { return r.expect.sameTransaction ? std::string(Same) : Text(r.expect.transaction); }},
    {"expect_length",
     [](const Cell& c, Request& r) {
       const std::uint32_t n = c.Number(ByteMax, "a reply length (10..255 bytes)");
       // Number is given only an upper bound, so lengths under the shortest frame are refused
       // separately.
       if (n < protocol::MinFrameLength) c.Fail("expected a reply length (10..255 bytes)");
       r.expect.length = static_cast<std::uint8_t>(n);
     },
     [](const Request& r) { return Text(r.expect.length); }},
    {"comment", [](const Cell& c, Request& r) { r.comment = c.Text(); },
     [](const Request& r) { return r.comment; }},
    {"corrupt",
     [](const Cell& c, Request& r) {
       std::string error;
       r.corrupt = protocol::ParseCorruption(Lower(c.Text()), error);
       if (!r.corrupt) c.Fail(error);
     },
     [](const Request& r) { return r.corrupt ? protocol::CorruptionText(*r.corrupt) : std::string(); }},
}};

const Column& Of(FrameListColumn c) { return Table[static_cast<std::size_t>(c)]; }

}  // namespace

bool CellReader::IsSame() const { return Lower(Text()) == Same; }

std::string_view FrameListColumnName(FrameListColumn column) { return Of(column).name; }

std::optional<FrameListColumn> FindFrameListColumn(std::string_view name) {
  const std::string key = Lower(name);
  for (std::size_t i = 0; i < Table.size(); ++i) {
    if (Table[i].name == key) return static_cast<FrameListColumn>(i);
  }
  return std::nullopt;
}

void ReadCell(FrameListColumn column, const CellReader& cell, RunRequest& request) { Of(column).read(cell, request); }

void CheckRow(const RunRequest& r, const CellReader* expectCell) {
  const protocol::Expectations& e = r.expect;
  // With a null expectCell nothing is checked; through ReadCell, only the expect cell sets none.
  if (expectCell && e.none &&
      (e.command || e.extension || e.data || e.dataPrefix || e.sameTransaction || e.transaction || e.length)) {
    expectCell->Fail("expected 'reply': a row that expects no reply cannot expect its fields");
  }
}

FrameListCells CellsOf(const RunRequest& request) {
  FrameListCells cells;
  for (std::size_t i = 0; i < Table.size(); ++i) cells[i] = Table[i].write(request);
  return cells;
}

FrameListText WriteFrameList(const std::vector<FrameListCells>& rows, const FrameListLayout& layout) {
  const auto blank = [](const std::string& cell) {
    return std::all_of(cell.begin(), cell.end(), [](unsigned char c) { return std::isspace(c); });
  };
  FrameListText file;
  std::vector<FrameListColumn> order = layout.order;
  // Columns the layout does not name follow in table order. With order {Data, To} and rows that
  // fill to, command and data, the header is data,to,command.
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    const auto column = static_cast<FrameListColumn>(c);
    if (std::find(order.begin(), order.end(), column) == order.end()) order.push_back(column);
  }
  for (const FrameListColumn column : order) {
    const auto c = static_cast<std::size_t>(column);
    // The order comes from the caller: a value out of range would index past a row's cells, and a
    // repeated column would be written twice.
    if (c >= FrameListColumnCount || std::find(file.columns.begin(), file.columns.end(), column) != file.columns.end()) continue;
    const bool used = std::any_of(rows.begin(), rows.end(), [&](const FrameListCells& row) { return !blank(row[c]); });
    if (column == FrameListColumn::To || used) file.columns.push_back(column);
  }
  file.rowOfLine.push_back(-1);  // lines count from 1
  file.cellStarts.emplace_back();
  const auto addLine = [&file](const std::vector<std::string>& cells, int row) {
    std::vector<std::size_t> starts;
    std::string line;
    std::size_t chars = 0;  // the line's length in characters, as the parser counts columns
    for (const std::string& cell : cells) {
      if (!starts.empty()) {
        line += ',';
        ++chars;
      }
      starts.push_back(chars + 1);
      // A line starting with '#' would read back as a comment.
      const bool first = starts.size() == 1;
      const std::string quoted = first && cell.starts_with('#') ? "\"" + cell + "\"" : CsvQuoted(cell);
      line += quoted;
      chars += static_cast<std::size_t>(
          std::count_if(quoted.begin(), quoted.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    }
    file.text += line + '\n';
    file.rowOfLine.push_back(row);
    file.cellStarts.push_back(std::move(starts));
  };
  std::size_t nextComment = 0;
  const auto addComments = [&](std::size_t beforeRow, bool aboveHeader) {
    // nextComment only moves forward and stops at the first comment that does not fit. The layout
    // must therefore list those above the header first, then the rest by rising beforeRow; one out
    // of order holds back those behind it.
    for (; nextComment < layout.comments.size() && layout.comments[nextComment].aboveHeader == aboveHeader &&
           layout.comments[nextComment].beforeRow <= beforeRow;
         ++nextComment) {
      std::string line = layout.comments[nextComment].text;
      // One line, and read back as a comment whatever it held.
      std::replace_if(line.begin(), line.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
      if (!line.starts_with('#')) line.insert(0, "# ");
      file.text += line + '\n';
      file.rowOfLine.push_back(-1);
      file.cellStarts.emplace_back();
    }
  };
  addComments(rows.size(), true);
  std::vector<std::string> header;
  for (const FrameListColumn c : file.columns) header.emplace_back(FrameListColumnName(c));
  addLine(header, -1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    addComments(r, false);
    if (std::all_of(rows[r].begin(), rows[r].end(), blank)) continue;
    std::vector<std::string> cells;
    for (const FrameListColumn c : file.columns) cells.push_back(rows[r][static_cast<std::size_t>(c)]);
    addLine(cells, static_cast<int>(r));
  }
  addComments(rows.size(), false);
  return file;
}

std::optional<CellPosition> CellAt(const FrameListText& file, std::size_t line, std::size_t column) {
  if (line == 0 || line >= file.rowOfLine.size() || file.rowOfLine[line] < 0) return std::nullopt;
  const std::vector<std::size_t>& starts = file.cellStarts[line];
  std::size_t cell = 0;
  for (std::size_t c = 0; c < starts.size(); ++c) {
    // The last start at or before the column wins: with starts 1, 3 and 5, column 4 (the comma)
    // gives the second cell, and a column past the end gives the last.
    if (starts[c] <= column) cell = c;
  }
  if (cell >= file.columns.size()) return std::nullopt;
  return CellPosition{file.rowOfLine[line], file.columns[cell]};
}

}  // namespace exchange
