#include "python/Errors.h"

#include <pybind11/pybind11.h>

#include "exchange/lists/CsvRows.h"

namespace py = pybind11;

namespace python {

void BindErrors(py::module_& m) {
  static py::exception<std::runtime_error> base(m, "Error", PyExc_RuntimeError);
  base.doc() = "Every failure of the module; its text is the command line's.";
  static py::exception<UsageError> usage(m, "UsageError", base.ptr());
  usage.doc() = "A call that cannot be made as asked: an option out of range, a closed line, a bad frame.";
  static py::exception<AdapterMissing> missing(m, "AdapterMissing", base.ptr());
  missing.doc() = "Nothing is there under the adapter's name.";
  static py::exception<LineRefused> refused(m, "LineRefused", base.ptr());
  refused.doc() = "The adapter opened, but its port refused the line setting.";
  static py::exception<AdapterGone> gone(m, "AdapterGone", base.ptr());
  gone.doc() = "The adapter went away and was not back within the reconnect time.";
  static py::exception<exchange::TableError> list(m, "FrameListError", base.ptr());
  list.doc() = "A frame list or device table that cannot be read: its text is FILE:LINE:COLUMN: message, "
               "and .file, .line and .column say where.";
  static py::exception<DeviceError> device(m, "DeviceError", base.ptr());
  device.doc() = "A driver call failed: its text and the system's reason, as the command line says it.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const exchange::TableError& e) {
      py::object error = py::reinterpret_borrow<py::object>(list.ptr())(e.what());
      error.attr("file") = e.File();
      error.attr("line") = e.Line();
      error.attr("column") = e.Column();
      PyErr_SetObject(list.ptr(), error.ptr());
    } catch (const ListFailure& e) {
      list(e.what());
    } catch (const DeviceError& e) {
      device(e.what());
    } catch (const UsageError& e) {
      usage(e.what());
    } catch (const AdapterMissing& e) {
      missing(e.what());
    } catch (const LineRefused& e) {
      refused(e.what());
    } catch (const AdapterGone& e) {
      gone(e.what());
    }
  });
}

}  // namespace python
