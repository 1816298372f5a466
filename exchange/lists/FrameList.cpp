#include "exchange/lists/FrameList.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "exchange/lists/Replay.h"
#include "exchange/lists/TableReader.h"
#include "exchange/records/Limits.h"
#include "exchange/records/RecordFields.h"

namespace exchange {
namespace {

using Column = FrameListColumn;

// The frame list as the table reader sees it.
const TableLayout& ListTable() {
  static const TableLayout layout = [] {
    TableLayout l;
    for (std::size_t c = 0; c < FrameListColumnCount; ++c) l.names.push_back(FrameListColumnName(static_cast<Column>(c)));
    l.unknown = UnknownColumns::Ignore;  // a CSV log of our own replays as a list
    l.kind = "frame list";
    l.required = static_cast<std::size_t>(Column::To);
    l.requiredCell = "expected a destination address (0..255, decimal or 0x hex)";
    l.example = "to,command,data";
    l.row = "request";
    l.tooManyRows = "requests in a list: run a shorter one with --repeat";
    l.notUtf8 = "save the list as UTF-8, or read it with --encoding cp1251";
    return l;
  }();
  return layout;
}

class FieldCell final : public CellReader {
 public:
  FieldCell(const std::string& name, const TextCell& field) : cell_(name, field) {}
  const std::string& Text() const override { return cell_.Text(); }

  std::uint32_t Number(std::uint32_t max, const std::string& what) const override { return cell_.Number(0, max, what); }

  std::vector<std::uint8_t> Bytes(const std::string& what) const override {
    std::vector<std::uint8_t> bytes = cell_.HexBytes(cell_.Text(), what);
    if (bytes.size() > protocol::MaxDataBytes) {
      cell_.FailAt(cell_.At().column, "expected at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                                          std::to_string(bytes.size()));
    }
    return bytes;
  }

  [[noreturn]] void Fail(const std::string& expected) const override { cell_.Fail(expected); }

 private:
  PlacedCell cell_;
};

// A row's cells by column, as typed.
FrameListCells CellsOfRow(const TableRow& row) {
  FrameListCells cells;
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    if (const TextCell* cell = row.Cell(c)) cells[c] = cell->text;
  }
  return cells;
}

RunRequest ParseRow(const std::string& name, const TableRow& row, const FrameListDefaults& defaults) {
  RunRequest r;
  r.line = row.Line();
  r.header.source = defaults.source;
  std::optional<FieldCell> expectCell;
  for (std::size_t c = 0; c < FrameListColumnCount; ++c) {
    if (!row.Filled(c)) continue;
    const auto column = static_cast<Column>(c);
    const FieldCell cell(name, *row.Cell(c));
    ReadCell(column, cell, r);
    if (column == Column::Expect) expectCell.emplace(name, *row.Cell(c));
  }
  CheckRow(r, expectCell ? &*expectCell : nullptr);
  return r;
}

// Where a CSV log of our own has what came back: such a list replays with
// each request expecting that.
struct RecordColumns {
  std::optional<std::size_t> verdict, checksum, command, extension, data;
  bool IsLog() const { return verdict && checksum && command && extension && data; }
};

RecordColumns RecordColumnsOf(const TextRow& header) {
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

RecordedReply RecordedReplyOf(const std::string& name, const TextRow& row, const RecordColumns& at) {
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

}  // namespace

// Reads a frame list as its bytes come, piece by piece: each row the table
// reader hands on, made a request and handed on.
class FrameListReader {
 public:
  using OnRequest = std::function<void(RunRequest&, const TableRow&)>;
  FrameListReader(std::string name, const FrameListDefaults& defaults, OnRequest onRequest)
      : defaults_(defaults),
        onRequest_(std::move(onRequest)),
        table_(std::move(name), ListTable(), {defaults.separator, defaults.encoding, defaults.maxRequests},
               [this](const TableRow& row) { OnRow(row); }) {}

  // The next bytes of the file.
  void Feed(std::string_view bytes) { table_.Feed(bytes); }
  // The file's end.
  void Finish() { table_.Finish(); }

 private:
  void OnRow(const TableRow& row) {
    if (!record_) record_ = RecordColumnsOf(table_.Header());
    RunRequest request = ParseRow(table_.File(), row, defaults_);
    // A log of our own expects what came back then, or (when asked) what its
    // list expected, which the log keeps in the list's own columns.
    if (record_->IsLog() && !defaults_.replayExpectations) {
      RecordedReply reply = RecordedReplyOf(table_.File(), row.Cells(), *record_);
      // The row's `expect` column is the list's own, read with the rest.
      reply.silenceExpected = request.expect.none;
      request.expect = {};
      ExpectRecorded(reply, request);
    }
    onRequest_(request, row);
  }

  const FrameListDefaults& defaults_;
  OnRequest onRequest_;
  std::optional<RecordColumns> record_;
  TableReader table_;
};

static FrameList ParseList(std::string_view raw, const std::string& name, const FrameListDefaults& defaults, bool keepCells) {
  FrameList list;
  FrameListReader reader(name, defaults, [&](RunRequest& request, const TableRow& row) {
    if (keepCells) list.cells.push_back(CellsOfRow(row));
    list.requests.push_back(std::move(request));
  });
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

std::string ReadFrameListText(const std::filesystem::path& path, const ReadStop* stop) {
  return InputFile(path, ListTable().kind, stop).ReadAll();
}

FrameListStream::FrameListStream(std::string name, const FrameListDefaults& defaults, std::size_t pieceBytes)
    : name_(std::move(name)), defaults_(defaults), piece_(std::max<std::size_t>(pieceBytes, 1)) {}

FrameListStream::~FrameListStream() = default;

std::shared_ptr<FrameListStream> FrameListStream::Open(const std::filesystem::path& path,
                                                       const FrameListDefaults& defaults, std::size_t readAhead,
                                                       std::size_t pieceBytes) {
  auto input = std::make_unique<InputFile>(path, ListTable().kind, defaults.stop);
  std::shared_ptr<FrameListStream> list(new FrameListStream(input->Name(), defaults, pieceBytes));
  list->input_ = std::move(input);
  // A log of our own in JSON Lines is replayed whole, as it is read.
  std::string start;
  while (start.find_first_not_of(" \t\r\n") == std::string::npos) {
    const std::size_t n = list->input_->Read(list->piece_.data(), list->piece_.size());
    if (n == 0) break;
    start.append(list->piece_.data(), n);
  }
  if (IsJsonLinesLog(start)) {
    start += list->input_->ReadAll();
    list->input_.reset();
    for (RunRequest& r : ReplayJsonLines(start, list->name_, defaults.replayExpectations)) list->Keep(r);
    list->whole_ = true;
    return list;
  }
  FrameListStream* self = list.get();
  list->reader_ = std::make_unique<FrameListReader>(list->name_, list->defaults_,
                                                    [self](RunRequest& r, const TableRow&) { self->Keep(r); });
  list->reader_->Feed(start);
  while (!list->whole_ && list->Read() < readAhead) list->ReadMore();
  return list;
}

void FrameListStream::Keep(RunRequest& request) {
  if (!request.corrupt && defaults_.corrupt) request.corrupt = defaults_.corrupt;
  kept_.Add(request);
}

void FrameListStream::ReadMore() {
  const std::size_t n = input_->Read(piece_.data(), piece_.size());
  if (n > 0) {
    reader_->Feed(std::string_view(piece_.data(), n));
    return;
  }
  reader_->Finish();
  whole_ = true;
  reader_.reset();
  input_.reset();
}

const RunRequest* FrameListStream::At(std::size_t index) {
  while (index >= kept_.Size() && !whole_ && failure_.empty() && !stopped_) {
    try {
      ReadMore();
    } catch (const FrameListError& e) {
      // A reading stopped on purpose ends the list where it is, no fault of
      // the list's.
      if (defaults_.stop != nullptr && defaults_.stop->Stopped()) stopped_ = true;
      else failure_ = e.what();
    }
  }
  if (index >= kept_.Size()) return nullptr;
  kept_.Get(index, current_);
  return &current_;
}

std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults) {
  const std::string text = ReadFrameListText(path, defaults.stop);
  const std::string name = path == "-" ? std::string("stdin") : path.string();
  if (IsJsonLinesLog(text)) return ReplayJsonLines(text, name, defaults.replayExpectations);
  return ParseFrameList(text, name, defaults);
}

}  // namespace exchange
