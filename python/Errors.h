#pragma once
// The module's failures, one class a kind, each with the command line's own
// text: Python gets them as rs485.UsageError, rs485.AdapterMissing, ...

#include <stdexcept>
#include <string>

namespace pybind11 {
class module_;
}

namespace python {

// A call that cannot be made as asked (an option out of range, a closed line).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Nothing under the adapter's name.
struct AdapterMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The adapter opened, but its port refused the line setting.
struct LineRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The adapter went away and did not come back in time.
struct AdapterGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A driver call failed (a raw write or read): its text and the OS reason.
struct DeviceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A frame list that could not be read on, found while its run went.
struct ListFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Registers the classes (and the frame list's error, with its file, line and
// column) on the module.
void BindErrors(pybind11::module_& m);

}  // namespace python
