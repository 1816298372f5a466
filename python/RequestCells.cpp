#include "python/RequestCells.h"

#include <array>

#include "exchange/lists/FrameList.h"
#include "exchange/records/Escape.h"
#include "exchange/records/FrameListColumns.h"
#include "exchange/records/Limits.h"
#include "protocol/Frame.h"
#include "protocol/HexText.h"
#include "python/Errors.h"

namespace py = pybind11;

namespace python {
namespace {

using exchange::FrameListColumn;

// One argument read as a list's cell, its failure named by the argument.
class ArgumentCell final : public exchange::CellReader {
 public:
  ArgumentCell(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
  const std::string& Text() const override { return text_; }
  std::uint32_t Number(std::uint32_t max, const std::string& what) const override {
    const std::optional<std::uint32_t> v = exchange::ParseNumber(text_, max);
    if (!v) Fail("expected " + what);
    return *v;
  }
  std::vector<std::uint8_t> Bytes(const std::string& what) const override {
    std::optional<std::vector<std::uint8_t>> bytes = protocol::ParseHexBytes(text_);
    if (!bytes) Fail("expected " + what + " in hex bytes");
    if (bytes->size() > protocol::MaxDataBytes) {
      Fail("expected at most " + std::to_string(protocol::MaxDataBytes) + " data bytes");
    }
    return std::move(*bytes);
  }
  [[noreturn]] void Fail(const std::string& expected) const override {
    throw UsageError(name_ + ": " + expected + ", not '" + text_ + "'");
  }

 private:
  std::string name_;
  std::string text_;
};

void Read(FrameListColumn column, const std::string& name, const py::handle& value, exchange::RunRequest& request) {
  exchange::ReadCell(column, ArgumentCell(name, CellText(value)), request);
}

// The expect_ columns, as exchange()'s expect= names them.
constexpr std::array<std::pair<const char*, FrameListColumn>, 6> ExpectKeys = {{
    {"command", FrameListColumn::ExpectCommand},
    {"extension", FrameListColumn::ExpectExtension},
    {"data", FrameListColumn::ExpectData},
    {"data_prefix", FrameListColumn::ExpectDataPrefix},
    {"transaction", FrameListColumn::ExpectTransaction},
    {"length", FrameListColumn::ExpectLength},
}};

}  // namespace

std::string CellText(const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) throw UsageError("expected a number, bytes or a text, not " + py::repr(value).cast<std::string>());
  if (py::isinstance<py::int_>(value)) return py::str(value).cast<std::string>();
  if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value)) {
    const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(value));
    return exchange::HexBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  throw UsageError("expected a number, bytes or a text, not " + py::repr(value).cast<std::string>());
}

exchange::RunRequest RequestOf(int to, int command, int extension, const py::bytes& data, int source,
                               const std::optional<int>& transaction, const py::object& expect,
                               const std::optional<std::string>& corrupt) {
  exchange::RunRequest request;
  // The columns in the table's order, so that an expectation's "same" sees
  // the request's value.
  Read(FrameListColumn::To, "to", py::int_(to), request);
  Read(FrameListColumn::From, "source", py::int_(source), request);
  if (transaction) Read(FrameListColumn::Transaction, "transaction", py::int_(*transaction), request);
  Read(FrameListColumn::Command, "command", py::int_(command), request);
  Read(FrameListColumn::Extension, "extension", py::int_(extension), request);
  const std::string bytes = data;
  if (bytes.size() > protocol::MaxDataBytes) {
    throw UsageError("data: a frame holds at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                     std::to_string(bytes.size()));
  }
  request.data.assign(bytes.begin(), bytes.end());
  std::optional<ArgumentCell> expectCell;
  if (py::isinstance<py::str>(expect)) {
    expectCell.emplace("expect", expect.cast<std::string>());
    exchange::ReadCell(FrameListColumn::Expect, *expectCell, request);
  } else if (py::isinstance<py::dict>(expect)) {
    for (const auto& [key, value] : expect.cast<py::dict>()) {
      const std::string name = py::str(key).cast<std::string>();
      const auto* it = std::find_if(ExpectKeys.begin(), ExpectKeys.end(), [&](const auto& k) { return name == k.first; });
      if (it == ExpectKeys.end()) {
        throw UsageError("expect: expected command, extension, data, data_prefix, transaction or length, not '" + name + "'");
      }
      Read(it->second, "expect['" + name + "']", value, request);
    }
  } else if (!expect.is_none()) {
    throw UsageError("expect: expected \"none\", \"reply\" or a dict of expected fields");
  }
  if (corrupt) exchange::ReadCell(FrameListColumn::Corrupt, ArgumentCell("corrupt", *corrupt), request);
  exchange::CheckRow(request, expectCell ? &*expectCell : nullptr);
  return request;
}

std::vector<exchange::RunRequest> RequestsOfRows(const py::object& rows) {
  std::vector<exchange::FrameListCells> cells;
  for (const py::handle row : rows) {
    if (!py::isinstance<py::dict>(row)) throw UsageError("rows: expected dicts keyed by the frame list's columns");
    exchange::FrameListCells& c = cells.emplace_back();
    for (const auto& [key, value] : row.cast<py::dict>()) {
      const std::string name = py::str(key).cast<std::string>();
      const std::optional<FrameListColumn> column = exchange::FindFrameListColumn(name);
      if (!column) throw UsageError("rows: no frame list column is named '" + name + "'");
      if (!value.is_none()) c[static_cast<std::size_t>(*column)] = CellText(value);
    }
  }
  if (cells.empty()) throw UsageError("rows: expected at least one row");
  const exchange::FrameListText text = exchange::WriteFrameList(cells);
  return exchange::ParseFrameList(text.text, "rows");
}

}  // namespace python
