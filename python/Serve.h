#pragma once
// rs485.serve: a device stand-in on an adapter, or on a pseudo-terminal of its
// own, answering by a Python handler, a device table, or as the simulated
// devices do. It serves on a thread of its own while the script goes on; the
// handler is called there, with the GIL, for each whole request to a served
// address.

namespace pybind11 {
class module_;
}

namespace python {

void BindServe(pybind11::module_& m);

}  // namespace python
