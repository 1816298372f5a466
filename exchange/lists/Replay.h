#pragma once
// A run's own records read back as a frame list: each record's request again,
// expecting what came back then. A JSON Lines log (--log, --format jsonl) and
// a CSV log (--format csv) both replay; the frame list's reader hands them
// here when it sees one.

#include <string>
#include <string_view>
#include <vector>

#include "exchange/records/Request.h"

namespace exchange {

// Whether the text is a JSON Lines log: its first line that is not blank
// starts an object.
bool IsJsonLinesLog(std::string_view text);

// The requests of a JSON Lines log; throws FrameListError at the line that
// is no record. With `listExpectations` each request expects what the list
// it came from expected (the record keeps that), else what came back then.
std::vector<RunRequest> ReplayJsonLines(std::string_view text, const std::string& name, bool listExpectations = false);

// What a recorded reply makes a replayed request expect: silence, for a
// record whose row expected it (whatever came back then) or that saw nothing
// (or only our echo); the reply's command, extension and data and the
// request's own transaction, for a reply frame with a valid checksum; a
// reply, for anything else.
struct RecordedReply {
  std::string verdict;
  // The record's row expected silence (its `expect` was `none`).
  bool silenceExpected = false;
  bool frame = false;
  std::uint8_t command = 0;
  std::uint16_t extension = 0;
  std::vector<std::uint8_t> data;
};
void ExpectRecorded(const RecordedReply& reply, RunRequest& request);

}  // namespace exchange
