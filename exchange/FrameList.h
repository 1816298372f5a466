#pragma once
// The frame list: the requests of a run, as a CSV file a person writes in an
// editor and a spreadsheet opens. A header row names the columns, in any
// order; every column but `to` may be left out:
//
//   to, from, transaction, command, extension, data, expect, expect_command,
//   expect_extension, expect_data, expect_data_prefix, expect_transaction,
//   expect_length, comment
//
// Numbers are decimal or 0x hex; data is hex bytes separated by spaces. An
// empty transaction means "next". `expect` is `reply` (the default) or `none`;
// the expect_ columns take `same` (the request's own value) or a value. Lines
// starting with '#' are comments, blank lines are skipped, and columns the
// list does not know (those of a saved CSV log, say) are ignored.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/Run.h"

namespace exchange {

// A file or row that cannot be read: where, and what was expected there.
class FrameListError : public std::runtime_error {
 public:
  FrameListError(std::string file, std::size_t line, std::size_t column, std::string message);
  const std::string& File() const { return file_; }
  std::size_t Line() const { return line_; }      // from 1; 0 when the file itself failed
  std::size_t Column() const { return column_; }  // the field's first character, from 1
  const std::string& Message() const { return message_; }

 private:
  std::string file_;
  std::size_t line_;
  std::size_t column_;
  std::string message_;
};

// Defaults for columns a list leaves out.
struct FrameListDefaults {
  std::uint8_t source = 0;
};

// A number as runs take them: decimal or 0x hex, at most `max`; nothing for
// anything else (signs, spaces, other digits, overflow).
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max);

// Reads every row before anything is sent; throws FrameListError
// ("FILE:LINE:COLUMN: message") on the first bad one. `name` is used in errors.
std::vector<RunRequest> ParseFrameList(std::string_view text, const std::string& name,
                                       const FrameListDefaults& defaults = {});
std::vector<RunRequest> ReadFrameList(const std::filesystem::path& path, const FrameListDefaults& defaults = {});

}  // namespace exchange
