#include "exchange/FrameList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "exchange/CsvRows.h"
#include "exchange/Limits.h"
#include "exchange/RecordFields.h"
#include "exchange/Replay.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

using Column = FrameListColumn;

using Position = TextPosition;
using Row = TextRow;

// One cell as ReadCell and CheckRow see it, able to throw an error that points at its own place.
// It holds references to the list's name and the cell, so it must not outlive the row.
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
    // Set by the parser to the byte offset where it gave up; used just when no bytes come back.
    std::size_t bad = 0;
    const auto bytes = protocol::ParseHexBytes(field_.text, &bad);
    if (!bytes) {
      // The column of the bad value within the field, counted in characters.
      const std::string_view before(field_.text.data(), bad);
      // Continuation bytes are left out, so a character of several bytes moves the column by one.
      // With the field at column 5 and the text "01 zz" failing at offset 3, the error names
      // column 8.
      const auto chars = static_cast<std::size_t>(
          std::count_if(before.begin(), before.end(), [](char c) { return !IsContinuation(static_cast<unsigned char>(c)); }));
      throw FrameListError(name_, field_.at.line, field_.at.column + chars,
                           "expected " + what + " as hex bytes separated by spaces, such as \"01 A2\", not '" +
                               field_.text + "'");
    }
    // The values themselves are good here, so the error points at the field's start and not at one
    // of them.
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
    // A row may be shorter than the header; a column it does not reach, or one the header lacks,
    // keeps its default cell.
    if (columns[c] && *columns[c] < row.size()) cells[c] = row[*columns[c]].text;
  }
  return cells;
}

// Goes through the columns in the order of FrameListColumn, not the file's, so with two bad cells
// in a row the one reported is the first in that order. Checks that need several cells wait for
// CheckRow, after all of them are read.
RunRequest ParseRow(const std::string& name, const Row& row, const ColumnMap& columns,
                    const FrameListDefaults& defaults) {
  RunRequest r;
  r.line = row.empty() ? 0 : row.front().at.line;
  r.header.source = defaults.source;
  std::optional<FieldCell> expectCell;
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    const auto column = static_cast<Column>(c);
    // Absent column, short row and empty cell count the same: the request keeps its default,
    // except for `to`, which has none and is refused.
    const bool present = columns[c] && *columns[c] < row.size() && !row[*columns[c]].text.empty();
    if (!present) {
      if (column == Column::To) {
        // The cell is empty: point at where it would be, or at the row's start.
        Position at = row.empty() ? Position{} : row.front().at;
        // With the header "command,to", the row "5," has an empty second cell and the error points
        // there; the row "5" has no such cell, so the row's start is named.
        if (columns[c] && *columns[c] < row.size()) at = row[*columns[c]].at;
        throw FrameListError(name, at.line, at.column, "expected a destination address (0..255, decimal or 0x hex)");
      }
      continue;
    }
    const FieldCell cell(name, row[*columns[c]]);
    ReadCell(column, cell, r);
    // Kept so that CheckRow can point at this cell if the row fails as a whole; null tells it the
    // row has none. It is emplaced because a FieldCell, having reference members, cannot be
    // assigned.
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
    // Skipping unknown names is what lets a saved log be read as a list; a misspelt optional
    // column is passed over in the same way.
    if (!known) continue;  // a column of a saved log, or a note of the user's
    std::optional<std::size_t>& slot = columns[static_cast<std::size_t>(*known)];
    // A second column of the same name would silently replace the first, so it is refused at its
    // own place in the header.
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
  // All five are needed before a file counts as a log; a list that happens to have one or two such
  // columns is read as an ordinary list.
  bool IsLog() const { return verdict && checksum && command && extension && data; }
};

// Names are built with FlatName, as the CSV writer builds its header, so renaming a field or its
// group changes both together. The match is exact, and the first of equal columns wins.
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

// Call it only when IsLog() holds, as the column positions are dereferenced unchecked.
RecordedReply RecordedReplyOf(const std::string& name, const Row& row, const RecordColumns& at) {
  const auto cell = [&](std::size_t c) -> const TextCell& { return c < row.size() ? row[c] : row.front(); };
  const auto text = [&](std::size_t c) { return c < row.size() ? row[c].text : std::string(); };
  RecordedReply reply;
  reply.verdict = text(*at.verdict);
  // Without a good checksum there was no frame to compare with, so the verdict alone is kept and
  // the reply's cells are not parsed; they may well be empty.
  if (text(*at.checksum) != "true") return reply;
  reply.frame = true;
  reply.command = static_cast<std::uint8_t>(FieldCell(name, cell(*at.command)).Number(limits::ByteMax, "the reply's command"));
  reply.extension =
      static_cast<std::uint16_t>(FieldCell(name, cell(*at.extension)).Number(limits::WordMax, "the reply's extension"));
  // An empty cell means a reply without data, so it is not given to the hex parser.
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

// The whole text must be digits. "0x1F" gives 31 and "010" gives 10, as a leading zero does not
// mean octal; "0x" alone is too short for the prefix test and fails at its 'x'.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Tested after the prefix is gone, so "0x-5" is refused along with "-5".
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Three separate refusals: no digits or a value beyond 32 bits, text left over after the digits,
  // and a value above the caller's limit.
  if (ec != std::errc() || ptr != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::string Windows1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t u = b;
    // The letters from 0xC0 up lie in one run in both tables: 0xE0 becomes U+0430, written below
    // as D0 B0. The 64 bytes under them follow no such rule and go through Cp1251High; 0x98 has no
    // character and becomes U+FFFD.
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
    if (IsEmptyRow(row)) return;
    for (std::size_t c = header->size(); c < row.size(); ++c) {
      if (row[c].text.empty()) continue;
      throw FrameListError(name, row[c].at.line, row[c].at.column,
                           "expected at most " + std::to_string(header->size()) +
                               " cells, as the header row has, not a cell more: '" + row[c].text + "'");
    }
    if (list.requests.size() == defaults.maxRequests) {
      throw FrameListError(name, row.front().at.line, 1,
                           "expected at most " + std::to_string(defaults.maxRequests) +
                               " requests in a list: run a shorter one with --repeat");
    }
    RunRequest request = ParseRow(name, row, columns, defaults);
    // A log of our own expects what came back then, or (when asked) what its
    // list expected, which the log keeps in the list's own columns.
    if (record.IsLog() && !defaults.replayExpectations) {
      request.expect = {};
      ExpectRecorded(RecordedReplyOf(name, row, record), request);
    }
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
  if (IsJsonLinesLog(text)) return ReplayJsonLines(text, name, defaults.replayExpectations);
  return ParseFrameList(text, name, defaults);
}

}  // namespace exchange
