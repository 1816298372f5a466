#pragma once
// The device table: how served devices answer, as a CSV file in the frame
// list's style. A header row names the columns, in any order; only `to` is
// required. One row is one answer rule, and rules are matched in the order
// they stand: the first that matches a request answers it, so a narrow rule
// goes above a broad one for the same address.
//
//   to               the address served (0..255)
//   command          the request's command; empty or * for any
//   extension        the request's extension; empty or * for any
//   data             hex bytes: exactly these ("01 02"), these first ("01 02 *"),
//                    or empty or * for any
//   reply_command    the reply's command; empty or same: the request's
//   reply_extension  the reply's extension; empty or same: the request's
//   reply_data       hex bytes; empty or same: the request's; none: no data
//   delay_us         from the request's end to the reply's break (default 100)
//   fault            none, no-reply, bad-checksum, partial:N, late:MS,
//                    noise:N, wrong-transaction, wrong-from, echo-only
//   every            the fault on every Nth match of the rule (default 1)
//   comment          free text
//
// Numbers are decimal or 0x hex. Errors are FILE:LINE:COLUMN, as a frame
// list's are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/lists/CsvRows.h"
#include "exchange/lists/InputFile.h"
#include "sim/DeviceModel.h"

namespace exchange {

enum class DeviceTableColumn : std::size_t {
  To, Command, Extension, Data, ReplyCommand, ReplyExtension, ReplyData, DelayUs, Fault, Every, Comment,
  Count,
};
std::string_view DeviceTableColumnName(DeviceTableColumn column);

// The most rules a table may hold: a table longer than this is no bench's.
inline constexpr std::size_t MaxDeviceTableRules = 100'000;

// Longer turnarounds are allowed, with a warning: no device takes that long.
inline constexpr std::chrono::microseconds LongDelay = std::chrono::seconds(1);
// The longest delay a rule may ask, in microseconds: a minute.
inline constexpr std::uint32_t MaxDelayUs = 60'000'000;

struct DeviceTable {
  std::vector<sim::AnswerRule> rules;
  // Allowed but doubtful: "FILE:LINE:COLUMN: warning: ...".
  std::vector<std::string> warnings;
};

// Throws TableError on the first bad row. `name` is used in errors.
DeviceTable ParseDeviceTable(std::string_view text, const std::string& name);
// The file is read as InputFile reads it: `stop` ends the reading.
DeviceTable ReadDeviceTable(const std::filesystem::path& path, const ReadStop* stop = nullptr);

}  // namespace exchange
