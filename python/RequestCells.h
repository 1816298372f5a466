#pragma once
// Requests from a script's arguments, read by the frame list's own columns:
// the same ranges, the same "same", the same expectations and corruptions, so
// that an exchange asked from Python means what the row of a list means.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "exchange/records/Request.h"

namespace python {

// A value as a list's cell holds it: numbers in decimal, bytes in hex, texts
// as they are.
std::string CellText(const pybind11::handle& value);

// exchange()'s arguments; a bad one raises UsageError naming it.
exchange::RunRequest RequestOf(int to, int command, int extension, const pybind11::bytes& data, int source,
                               const std::optional<int>& transaction, const pybind11::object& expect,
                               const std::optional<std::string>& corrupt);

// Rows (dicts keyed by the list's columns) read as a frame list named "rows":
// a bad cell raises FrameListError at its place in that list (the header is
// line 1, the first row line 2).
std::vector<exchange::RunRequest> RequestsOfRows(const pybind11::object& rows);

}  // namespace python
