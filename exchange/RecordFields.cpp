#include "exchange/RecordFields.h"

#include <array>

namespace exchange {
namespace {

using Out = FieldOut;

bool HasFrame(const Record& r) { return r.reply.state == protocol::ReplyState::Frame; }
// NotSeen becomes null, so that its -1 never shows up in a log as a duration.
void Timing(std::int32_t us, Out& o) {
  if (us == NotSeen) o.Null();
  else o.Number(us);
}

// The table keeps this object's address, so it must live as long as the table does. The group also
// tells the reply's fields from the request's, which carry the same names.
const FieldGroup<Record> Reply{"reply", HasFrame};

const std::array<Field<Record>, static_cast<std::size_t>(RecordFieldId::Count)> Table = {{
    {"time", [](const Record& r, Out& o) { o.Text(IsoTime(r.timeMs)); }},
    {"adapter", [](const Record& r, Out& o) { o.Text(r.AdapterName()); }},
    {"request", [](const Record& r, Out& o) { o.Hex(r.Request()); }},
    {"received", [](const Record& r, Out& o) { o.Hex(r.Received()); }},
    {"to", [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.destination); }},
    {"from", [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.source); }},
    {"transaction", [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.transaction); }},
    {"command", [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.command); }},
    {"extension", [](const Record& r, Out& o) { o.Number(r.RequestFrame().header.extension); }},
    {"data", [](const Record& r, Out& o) { o.Hex(r.RequestFrame().data); }},
    {"to", [](const Record& r, Out& o) { o.Number(r.reply.header.destination); }, &Reply},
    {"from", [](const Record& r, Out& o) { o.Number(r.reply.header.source); }, &Reply},
    {"transaction", [](const Record& r, Out& o) { o.Number(r.reply.header.transaction); }, &Reply},
    {"command", [](const Record& r, Out& o) { o.Number(r.reply.header.command); }, &Reply},
    {"extension", [](const Record& r, Out& o) { o.Number(r.reply.header.extension); }, &Reply},
    {"data", [](const Record& r, Out& o) { o.Hex(r.ReplyData()); }, &Reply},
    {"checksum_ok", [](const Record& r, Out& o) {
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
}};

}  // namespace

std::span<const Field<Record>> RecordFields() { return Table; }

const Field<Record>& RecordFieldOf(RecordFieldId id) { return Table[static_cast<std::size_t>(id)]; }

}  // namespace exchange
