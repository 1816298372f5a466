#pragma once
// The line a script holds (rs485.open): one adapter, opened with its line
// setting, on which exchanges are made one at a time by the engine's run (the
// same verdicts and timings as `send` and `run`), raw bytes written and read,
// frame lists run and the bus listened to.

namespace pybind11 {
class module_;
}

namespace python {

void BindLine(pybind11::module_& m);

}  // namespace python
