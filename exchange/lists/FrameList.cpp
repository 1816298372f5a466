#include "exchange/lists/FrameList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <utility>

#include "exchange/lists/CsvRows.h"
#include "exchange/records/Limits.h"
#include "exchange/records/RecordFields.h"
#include "exchange/lists/Replay.h"
#include "protocol/HexText.h"

namespace exchange {
namespace {

using Column = FrameListColumn;

using Position = TextPosition;
using Row = TextRow;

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

// A frame list's file opened for reading, or the reason it cannot be.
std::FILE* OpenListFile(const std::filesystem::path& path, const std::string& name) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FrameListError(name, 0, 0, "is a directory, not a frame list");
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) throw FrameListError(name, 0, 0, std::string("cannot be read: ") + std::strerror(errno));
  return file;
}

}  // namespace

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

// Reads a frame list as its bytes come, piece by piece: its start (a byte
// order mark, the separator from the header row) once the header row is in,
// then each row as it ends, made a request and handed on.
class FrameListReader {
 public:
  using OnRequest = std::function<void(RunRequest&, const Row&)>;
  FrameListReader(std::string name, const FrameListDefaults& defaults, OnRequest onRequest)
      : name_(std::move(name)), defaults_(defaults), onRequest_(std::move(onRequest)) {}

  // The next bytes of the file.
  void Feed(std::string_view bytes) {
    if (!rows_) {
      pending_.append(bytes);
      if (HeaderLineIn(pending_) || pending_.size() >= StartLookahead) Start(false);
      return;
    }
    Convert(bytes, false);
  }

  // The file's end.
  void Finish() {
    if (!rows_) Start(true);
    else Convert({}, true);
    rows_->Finish(onRow_);
    if (!header_) throw FrameListError(name_, 1, 1, "expected a header row naming the columns, such as to,command,data");
    if (count_ == 0) {
      // The line after the header, or the header's own when the text ends there.
      const std::size_t line = std::min(header_->front().at.line + 1, rows_->End().line);
      throw FrameListError(name_, line, 1, "expected at least one request after the header row");
    }
  }

 private:
  // Bytes looked at for the header row before the separator is guessed
  // from what came.
  static constexpr std::size_t StartLookahead = std::size_t{1} << 20;

  // Whether a whole line that is no comment nor blank is in.
  static bool HeaderLineIn(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
      const std::string_view line = text.substr(at, end - at);
      const std::size_t first = line.find_first_not_of(" \t\r");
      if (first != std::string_view::npos && line[first] != '#') return true;
    }
    return false;
  }

  void Start(bool end) {
    // A spreadsheet may save UTF-8 with a byte order mark.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (std::string_view(pending_).substr(0, bom.size()) == bom) pending_.erase(0, bom.size());
    rows_.emplace(name_, defaults_.separator ? defaults_.separator : DetectSeparator(pending_));
    const std::string start = std::exchange(pending_, {});
    Convert(start, end);
  }

  // Bytes of the file as UTF-8 text to the rows; an unfinished character at
  // a piece's end waits for the next piece.
  void Convert(std::string_view bytes, bool end) {
    if (defaults_.encoding == TextEncoding::Windows1251) {
      Rows(Windows1251ToUtf8(bytes));
      return;
    }
    std::string joined;
    std::string_view text = bytes;
    if (!pending_.empty()) {
      joined = std::exchange(pending_, {});
      joined.append(bytes);
      text = joined;
    }
    std::size_t whole = text.size();
    if (!end) {
      // The last character's lead byte, and whether all of it is in.
      std::size_t lead = text.size();
      while (lead > 0 && text.size() - lead < 4 && IsContinuation(static_cast<unsigned char>(text[lead - 1]))) --lead;
      if (lead > 0) {
        --lead;
        const auto c = static_cast<unsigned char>(text[lead]);
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (lead + n > text.size()) whole = lead;
      }
    }
    const std::string_view ready = text.substr(0, whole);
    if (const std::optional<std::size_t> bad = FirstBadUtf8(ready)) {
      // The rows before it are read first: where they end is where it is.
      Rows(ready.substr(0, *bad));
      const Position at = rows_->End();
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(ready[*bad]));
      throw FrameListError(name_, at.line, at.column,
                           std::string("expected UTF-8 text, not the byte ") + byte + " (byte " +
                               std::to_string(offset_ + 1) +
                               " of the file); save the list as UTF-8, or read it with --encoding cp1251");
    }
    Rows(ready);
    pending_.assign(text.substr(whole));
  }

  void Rows(std::string_view text) {
    rows_->Feed(text, onRow_);
    offset_ += text.size();
  }

  void OnRow(Row& row) {
    if (!header_) {
      header_ = std::move(row);
      columns_ = ColumnsOf(name_, *header_);
      record_ = RecordColumnsOf(*header_);
      return;
    }
    // A row of empty cells, as a spreadsheet leaves below a list, is skipped.
    if (IsEmptyRow(row)) return;
    for (std::size_t c = header_->size(); c < row.size(); ++c) {
      if (row[c].text.empty()) continue;
      throw FrameListError(name_, row[c].at.line, row[c].at.column,
                           "expected at most " + std::to_string(header_->size()) +
                               " cells, as the header row has, not a cell more: '" + row[c].text + "'");
    }
    if (count_ == defaults_.maxRequests) {
      throw FrameListError(name_, row.front().at.line, 1,
                           "expected at most " + std::to_string(defaults_.maxRequests) +
                               " requests in a list: run a shorter one with --repeat");
    }
    RunRequest request = ParseRow(name_, row, columns_, defaults_);
    // A log of our own expects what came back then, or (when asked) what its
    // list expected, which the log keeps in the list's own columns.
    if (record_.IsLog() && !defaults_.replayExpectations) {
      request.expect = {};
      ExpectRecorded(RecordedReplyOf(name_, row, record_), request);
    }
    ++count_;
    onRequest_(request, row);
  }

 public:
  const ColumnMap& Columns() const { return columns_; }

 private:
  std::string name_;
  const FrameListDefaults& defaults_;
  OnRequest onRequest_;
  std::function<void(Row&)> onRow_ = [this](Row& row) { OnRow(row); };
  // Bytes not given to the rows yet: the start until the header row is in,
  // then an unfinished character.
  std::string pending_;
  // Bytes of the file (after a byte order mark) given to the rows.
  std::size_t offset_ = 0;
  std::optional<RowReader> rows_;
  std::optional<Row> header_;
  ColumnMap columns_;
  RecordColumns record_;
  std::size_t count_ = 0;
};

static FrameList ParseList(std::string_view raw, const std::string& name, const FrameListDefaults& defaults, bool keepCells) {
  FrameList list;
  FrameListReader* self = nullptr;
  FrameListReader reader(name, defaults, [&](RunRequest& request, const Row& row) {
    if (keepCells) list.cells.push_back(CellsOfRow(row, self->Columns()));
    list.requests.push_back(std::move(request));
  });
  self = &reader;
  reader.Feed(raw);
  reader.Finish();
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
  if (path == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    if (std::cin.bad()) throw FrameListError("stdin", 0, 0, "cannot be read");
    return text.str();
  }
  const std::string name = path.string();
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenListFile(path, name), &std::fclose);
  std::string whole;
  std::array<char, 65536> piece{};
  for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), file.get())) > 0;) whole.append(piece.data(), n);
  if (std::ferror(file.get())) throw FrameListError(name, 0, 0, "cannot be read");
  return whole;
}

FrameListStream::FrameListStream(std::string name, const FrameListDefaults& defaults, std::size_t pieceBytes)
    : name_(std::move(name)), defaults_(defaults), piece_(std::max<std::size_t>(pieceBytes, 1)) {}

FrameListStream::~FrameListStream() {
  if (ownsFile_) std::fclose(file_);
}

std::shared_ptr<FrameListStream> FrameListStream::Open(const std::filesystem::path& path,
                                                       const FrameListDefaults& defaults, std::size_t readAhead,
                                                       std::size_t pieceBytes) {
  const bool standardInput = path == "-";
  std::shared_ptr<FrameListStream> list(new FrameListStream(standardInput ? std::string("stdin") : path.string(), defaults, pieceBytes));
  if (standardInput) {
    list->file_ = stdin;
  } else {
    list->file_ = OpenListFile(path, list->name_);
    list->ownsFile_ = true;
  }
  // A log of our own in JSON Lines is replayed whole, as it is read.
  std::string start;
  while (start.find_first_not_of(" \t\r\n") == std::string::npos) {
    const std::size_t n = std::fread(list->piece_.data(), 1, list->piece_.size(), list->file_);
    if (n == 0) break;
    start.append(list->piece_.data(), n);
  }
  if (std::ferror(list->file_)) throw FrameListError(list->name_, 0, 0, "cannot be read");
  if (IsJsonLinesLog(start)) {
    for (std::size_t n; (n = std::fread(list->piece_.data(), 1, list->piece_.size(), list->file_)) > 0;) {
      start.append(list->piece_.data(), n);
    }
    if (std::ferror(list->file_)) throw FrameListError(list->name_, 0, 0, "cannot be read");
    for (RunRequest& r : ReplayJsonLines(start, list->name_, defaults.replayExpectations)) list->Keep(r);
    list->whole_ = true;
    return list;
  }
  FrameListStream* self = list.get();
  list->reader_ = std::make_unique<FrameListReader>(list->name_, list->defaults_, [self](RunRequest& r, const Row&) { self->Keep(r); });
  list->reader_->Feed(start);
  while (!list->whole_ && list->Read() < readAhead) list->ReadMore();
  return list;
}

void FrameListStream::Keep(RunRequest& request) {
  if (!request.corrupt && defaults_.corrupt) request.corrupt = defaults_.corrupt;
  kept_.Add(request);
}

void FrameListStream::ReadMore() {
  const std::size_t n = std::fread(piece_.data(), 1, piece_.size(), file_);
  if (n > 0) {
    reader_->Feed(std::string_view(piece_.data(), n));
    return;
  }
  if (std::ferror(file_)) throw FrameListError(name_, 0, 0, "cannot be read");
  reader_->Finish();
  whole_ = true;
  reader_.reset();
  if (ownsFile_) std::fclose(file_);
  ownsFile_ = false;
  file_ = nullptr;
}

const RunRequest* FrameListStream::At(std::size_t index) {
  while (index >= kept_.Size() && !whole_ && failure_.empty()) {
    try {
      ReadMore();
    } catch (const FrameListError& e) {
      failure_ = e.what();
    }
  }
  if (index >= kept_.Size()) return nullptr;
  kept_.Get(index, current_);
  return &current_;
}

std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults) {
  const std::string text = ReadFrameListText(path);
  const std::string name = path == "-" ? std::string("stdin") : path.string();
  if (IsJsonLinesLog(text)) return ReplayJsonLines(text, name, defaults.replayExpectations);
  return ParseFrameList(text, name, defaults);
}

}  // namespace exchange
