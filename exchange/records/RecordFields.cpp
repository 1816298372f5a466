/*
 * Holds the one table that says, for each field of a record, its name and how its value is
 * written. A row's function takes the record and puts a number, text, hex, truth value or null
 * into the FieldOut it is given, so the row decides what counts as absent. Rows taken from the
 * reply frame also point to a shared group. The table is built on the first call of either
 * accessor and then stays unchanged, and its order is that of RecordFieldId.
 */
#include "exchange/records/RecordFields.h"

#include <array>

#include "exchange/records/FrameListColumns.h"

namespace exchange {
namespace {

using Out = FieldOut;

bool HasFrame(const Record& r) { return r.reply.state == protocol::ReplyState::Frame; }
// NotSeen becomes null, so that its -1 is never taken for a measured time.
void Timing(std::int32_t us, Out& o) {
  if (us == NotSeen) o.Null();
  else o.Number(us);
}

// Shared by the six rows read from the reply's frame. They bear the same column names as the
// request's rows, and the group is what tells the two sets apart. The table keeps this object's
// address, so it has to outlive the table's use.
const FieldGroup<Record> Reply{"reply", HasFrame};

using Column = FrameListColumn;
// The request's fields and its expectations are named as the frame list
// names its columns: a CSV log is a frame list.
std::string_view Named(Column c) { return FrameListColumnName(c); }

// An expectation's cell as the list writes it; empty where there is none.
template <Column C>
void ExpectCell(const Record& r, Out& o) {
  // Null here means the request asked nothing at all; the empty cell below means it asked
  // something, but not in this column.
  if (!r.expect) return o.Null();
  // A request is put together again just to have the frame list's own code write the cell, so the
  // log and the list cannot drift apart in format. Only the header and the expectations are filled
  // in; the data stays empty.
  RunRequest request;
  request.header = r.RequestFrame().header;
  request.expect = *r.expect;
  const std::string cell = CellsOf(request)[static_cast<std::size_t>(C)];
  if (cell.empty()) o.Null();
  else o.Text(cell);
}

using TableType = std::array<Field<Record>, static_cast<std::size_t>(RecordFieldId::Count)>;

// Made on first use: the names come from the frame list's table.
const TableType& Table() {
  // RecordFieldOf uses the id as the index, so the rows must stand in the enum's order, and the
  // compiler does not check that. ReplyTo, for example, has the value 10 and so must be the
  // eleventh row. A new field needs its row and its id at the same place.
  static const TableType table = {{
    {"time", [](const Record& r, Out& o) { o.Text(IsoTime(r.timeMs)); }},
    {"adapter", [](const Record& r, Out& o) { o.Text(r.AdapterName()); }},
    {"request", [](const Record& r, Out& o) { o.Hex(r.Request()); }},
    {"received", [](const Record& r, Out& o) { o.Hex(r.Received()); }},
    {Named(Column::To), [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.destination); }},
    {Named(Column::From), [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.source); }},
    {Named(Column::Transaction), [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.transaction); }},
    {Named(Column::Command), [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.command); }},
    {Named(Column::Extension), [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.extension); }},
    {Named(Column::Data), [](const Record& r, Out& o) { o.Hex(r.RequestFrame().data); }},
    {Named(Column::To), [](const Record& r, Out& o) { o.Number(r.reply.header.destination); }, &Reply},
    {Named(Column::From), [](const Record& r, Out& o) { o.Number(r.reply.header.source); }, &Reply},
    {Named(Column::Transaction), [](const Record& r, Out& o) { o.Number(r.reply.header.transaction); }, &Reply},
    {Named(Column::Command), [](const Record& r, Out& o) { o.Number(r.reply.header.command); }, &Reply},
    {Named(Column::Extension), [](const Record& r, Out& o) { o.Number(r.reply.header.extension); }, &Reply},
    {Named(Column::Data), [](const Record& r, Out& o) { o.Hex(r.ReplyData()); }, &Reply},
    {"checksum_ok", [](const Record& r, Out& o) {
       // Null without a frame, so that a missing reply does not read as a wrong checksum.
       if (HasFrame(r)) o.Bool(r.reply.checksumOk);
       else o.Null();
     }},
    {"echo", [](const Record& r, Out& o) { o.Bool(r.reply.echo); }},
    {"verdict", [](const Record& r, Out& o) { o.Text(protocol::VerdictName(r.Verdict())); }},
    {"detail", [](const Record& r, Out& o) { o.Text(r.Detail()); }},
    {"first_byte_us", [](const Record& r, Out& o) { Timing(r.firstByteUs, o); }},
    {"complete_us", [](const Record& r, Out& o) { Timing(r.completeUs, o); }},
    {"transaction_differs", [](const Record& r, Out& o) { o.Bool(r.judgement.transactionDiffers); }},
    {"duration_us", [](const Record& r, Out& o) { o.Number(r.wallUs); }},
    {"dropped_before", [](const Record& r, Out& o) { o.Number(r.droppedBefore); }},
    {"transaction_checked", [](const Record& r, Out& o) { o.Bool(r.transactionChecked); }},
    {Named(Column::Expect), ExpectCell<Column::Expect>},
    {Named(Column::ExpectCommand), ExpectCell<Column::ExpectCommand>},
    {Named(Column::ExpectExtension), ExpectCell<Column::ExpectExtension>},
    {Named(Column::ExpectData), ExpectCell<Column::ExpectData>},
    {Named(Column::ExpectDataPrefix), ExpectCell<Column::ExpectDataPrefix>},
    {Named(Column::ExpectTransaction), ExpectCell<Column::ExpectTransaction>},
    {Named(Column::ExpectLength), ExpectCell<Column::ExpectLength>},
    {Named(Column::Corrupt), [](const Record& r, Out& o) {
       if (r.corruption.empty()) o.Null();
       else o.Text(r.corruption);
     }},
  }};
  return table;
}

}  // namespace

// The span stays valid until the program ends, as the table is a static.
std::span<const Field<Record>> RecordFields() { return Table(); }

// The id must be below Count; Count itself is one past the last row, and the index is not checked.
const Field<Record>& RecordFieldOf(RecordFieldId id) { return Table()[static_cast<std::size_t>(id)]; }

}  // namespace exchange
