#pragma once
// The fields of an exchange's record, in the order every file writes them:
// the CSV header and rows, the JSON Lines objects, the workbench's table and
// a log read back as a frame list all take their names from this one list.

#include <cstddef>
#include <span>

#include "exchange/records/Fields.h"
#include "exchange/records/Record.h"

namespace exchange {

enum class RecordFieldId : std::size_t {
  Time, Adapter, Request, Received,
  To, From, Transaction, Command, Extension, Data,
  ReplyTo, ReplyFrom, ReplyTransaction, ReplyCommand, ReplyExtension, ReplyData,
  ChecksumOk, Echo, Verdict, Detail, FirstByteUs, CompleteUs, TransactionDiffers,
  DurationUs, DroppedBefore, TransactionChecked,
  // What the request expected, in the frame list's own columns, so that a log
  // replays with the expectations of the list it came from.
  Expect, ExpectCommand, ExpectExtension, ExpectData, ExpectDataPrefix, ExpectTransaction, ExpectLength,
  Corrupt,
  Count,
};

std::span<const Field<Record>> RecordFields();
const Field<Record>& RecordFieldOf(RecordFieldId id);

}  // namespace exchange
