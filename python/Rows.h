#pragma once
// A row of named fields (an exchange's record, a heard frame, a served
// request, an adapter of the listing) as a Python object: its attributes are
// the row's fields under the JSON Lines keys, from the same list of fields the
// command line writes (a group, such as the reply, is an object of its own, or
// None); json() is the row's JSON Lines line, byte for byte the command line's.
// Values are made when asked for: hex fields as bytes, the rest as numbers,
// texts, booleans or None.

#include <pybind11/pybind11.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "exchange/records/Fields.h"

namespace python {

namespace py = pybind11;

// A field's value as a Python object.
class PythonOut final : public exchange::FieldOut {
 public:
  py::object value = py::none();
  void Null() override { value = py::none(); }
  void Number(std::int64_t v) override { value = py::int_(v); }
  void Bool(bool v) override { value = py::bool_(v); }
  void Text(std::string_view v) override { value = py::str(v.data(), v.size()); }
  void Hex(std::span<const std::uint8_t> bytes) override {
    value = py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

// `from` is a keyword in Python: `source` reads it too.
inline bool NamesField(std::string_view asked, std::string_view field) {
  return asked == field || (asked == "source" && field == "from");
}

template <typename Row>
struct RowView;

// One group of a row's fields: the reply of a record.
template <typename Row>
struct GroupView {
  std::shared_ptr<const Row> row;
  std::span<const exchange::Field<Row>> fields;
  const exchange::FieldGroup<Row>* group;

  py::object Get(std::string_view name) const {
    for (const exchange::Field<Row>& f : fields) {
      if (f.group == group && NamesField(name, f.name)) {
        PythonOut out;
        f.write(*row, out);
        return out.value;
      }
    }
    throw py::attribute_error(std::string(name));
  }
  py::dict Dict() const {
    py::dict d;
    for (const exchange::Field<Row>& f : fields) {
      if (f.group != group) continue;
      PythonOut out;
      f.write(*row, out);
      d[py::str(f.name.data(), f.name.size())] = out.value;
    }
    return d;
  }
};

template <typename Row>
struct RowView {
  std::shared_ptr<const Row> row;
  std::span<const exchange::Field<Row>> fields;

  py::object Get(std::string_view name) const {
    for (const exchange::Field<Row>& f : fields) {
      if (f.group) {
        if (f.group->name != name) continue;
        if (!f.group->present(*row)) return py::none();
        return py::cast(GroupView<Row>{row, fields, f.group});
      }
      if (NamesField(name, f.name)) {
        PythonOut out;
        f.write(*row, out);
        return out.value;
      }
    }
    throw py::attribute_error(std::string(name));
  }
  // Every field, groups as nested dicts (None where absent), as JSON has them.
  py::dict Dict() const {
    py::dict d;
    const exchange::FieldGroup<Row>* last = nullptr;
    for (const exchange::Field<Row>& f : fields) {
      if (f.group) {
        if (f.group == last) continue;
        last = f.group;
        const py::str key(f.group->name.data(), f.group->name.size());
        d[key] = f.group->present(*row) ? py::object(GroupView<Row>{row, fields, f.group}.Dict()) : py::none();
        continue;
      }
      PythonOut out;
      f.write(*row, out);
      d[py::str(f.name.data(), f.name.size())] = out.value;
    }
    return d;
  }
  std::string Json() const { return exchange::JsonRowOf(fields, *row); }
};

// Binds the view of `Row` as `name` (and its groups as `name` + "Group").
template <typename Row>
void BindRow(py::module_& m, const char* name, const char* doc) {
  using View = RowView<Row>;
  using Group = GroupView<Row>;
  const std::string groupName = std::string(name) + "Fields";
  py::class_<Group>(m, groupName.c_str(), "A group of a row's fields, such as a record's reply.")
      .def("__getattr__", [](const Group& g, const std::string& key) { return g.Get(key); })
      .def("__getitem__", [](const Group& g, const std::string& key) { return g.Get(key); })
      .def("as_dict", &Group::Dict, "The fields as a dict, under their JSON Lines keys.")
      .def("__eq__", [](const Group& g, const py::object& other) { return g.Dict().equal(other); })
      .def("__repr__", [](const Group& g) { return std::string(py::repr(g.Dict())); });
  py::class_<View>(m, name, doc)
      .def("__getattr__", [](const View& v, const std::string& key) { return v.Get(key); })
      .def("__getitem__", [](const View& v, const std::string& key) { return v.Get(key); })
      .def("as_dict", &View::Dict, "Every field as a dict under its JSON Lines key (hex fields as bytes).")
      .def("json", &View::Json, "The JSON Lines line the command line writes for this row, with its line feed.")
      .def("keys", [](const View& v) { return v.Dict().attr("keys")(); }, "The fields' JSON Lines keys, in order.")
      .def("__repr__", [name](const View& v) { return std::string(name) + "(" + std::string(py::repr(v.Dict())) + ")"; });
}

template <typename Row>
py::object RowObject(Row row, std::span<const exchange::Field<Row>> fields) {
  return py::cast(RowView<Row>{std::make_shared<const Row>(std::move(row)), fields});
}

}  // namespace python
