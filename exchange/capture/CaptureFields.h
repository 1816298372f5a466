#pragma once
// The fields of a capture's records, in the order every file writes them: a
// frame, noise run or break heard on the line, and an exchange paired out of
// them. CSV and JSON Lines take names and order from these lists
// (exchange/records/Fields.h); the text form is one readable line each.

#include <span>
#include <string>

#include "exchange/capture/Capture.h"
#include "exchange/records/Fields.h"

namespace exchange {

std::span<const Field<CaptureRecord>> CaptureRecordFields();
std::span<const Field<ExchangeRecord>> ExchangeRecordFields();

// Wall-clock time as ISO 8601 with microseconds, UTC.
std::string IsoTimeUs(std::int64_t wallNs);
// A record's flags as words: "break-before framing-error parity-error".
std::string CaptureFlagsText(const protocol::SplitEvent& event);

// One line each, with its line feed; or appended to `out`, for a block of
// them.
std::string CaptureRecordText(const CaptureRecord& record);
std::string ExchangeRecordText(const ExchangeRecord& record);
void AppendCaptureRecordText(std::string& out, const CaptureRecord& record);
void AppendExchangeRecordText(std::string& out, const ExchangeRecord& record);

}  // namespace exchange
