#include "python/Frames.h"

#include <string>
#include <vector>

#include "python/Errors.h"

namespace py = pybind11;

namespace python {
namespace {

std::string_view StateName(protocol::FrameState state) {
  switch (state) {
    case protocol::FrameState::NoStart: return "no-start";
    case protocol::FrameState::BadLength: return "bad-length";
    case protocol::FrameState::Partial: return "partial";
    case protocol::FrameState::Whole: return "whole";
  }
  return "no-start";
}

py::bytes Bytes(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::uint32_t Field(const char* name, long long value, std::uint32_t max) {
  if (value < 0 || value > max) {
    throw UsageError(std::string(name) + ": expected a number from 0 to " + std::to_string(max) + ", not " +
                     std::to_string(value));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

py::object FrameObject(std::span<const std::uint8_t> bytes) {
  auto fields = std::make_unique<FrameFields>();
  fields->bytes.assign(bytes.begin(), bytes.end());
  fields->view = protocol::ReadFrame(fields->bytes);
  return py::cast(std::move(fields));
}

void BindFrames(py::module_& m) {
  using namespace pybind11::literals;
  const auto header = [](auto member) { return [member](const FrameFields& f) { return f.view.header.*member; }; };
  py::class_<FrameFields>(m, "Frame",
                          "A frame read back: to, source (also as 'from'), transaction, command, extension, data, "
                          "checksum_ok, length, state (whole, partial, bad-length, no-start) and its bytes.")
      .def_property_readonly("to", header(&protocol::FrameHeader::destination))
      .def_property_readonly("source", header(&protocol::FrameHeader::source))
      .def_property_readonly("from", header(&protocol::FrameHeader::source))
      .def_property_readonly("transaction", header(&protocol::FrameHeader::transaction))
      .def_property_readonly("command", header(&protocol::FrameHeader::command))
      .def_property_readonly("extension", header(&protocol::FrameHeader::extension))
      .def_property_readonly("data", [](const FrameFields& f) { return Bytes(f.view.data); })
      .def_property_readonly("checksum_ok", [](const FrameFields& f) { return f.view.checksumOk; })
      .def_property_readonly("length", [](const FrameFields& f) { return f.view.length; })
      .def_property_readonly("state", [](const FrameFields& f) { return std::string(StateName(f.view.state)); })
      .def_property_readonly("bytes", [](const FrameFields& f) { return Bytes(f.view.bytes); },
                             "The frame from its start byte through its checksum (what arrived of it).")
      .def("__repr__", [](const FrameFields& f) {
        const protocol::FrameHeader& h = f.view.header;
        return "Frame(to=" + std::to_string(h.destination) + ", source=" + std::to_string(h.source) +
               ", transaction=" + std::to_string(h.transaction) + ", command=" + std::to_string(h.command) +
               ", extension=" + std::to_string(h.extension) + ", data=" +
               py::repr(Bytes(f.view.data)).cast<std::string>() + ", state='" + std::string(StateName(f.view.state)) +
               "', checksum_ok=" + (f.view.checksumOk ? "True" : "False") + ")";
      });

  m.def(
      "frame",
      [](long long to, long long command, long long extension, const py::bytes& data, long long source,
         long long transaction) {
        protocol::FrameHeader h;
        h.destination = static_cast<std::uint8_t>(Field("to", to, 255));
        h.source = static_cast<std::uint8_t>(Field("source", source, 255));
        h.transaction = static_cast<std::uint8_t>(Field("transaction", transaction, 255));
        h.command = static_cast<std::uint8_t>(Field("command", command, 255));
        h.extension = static_cast<std::uint16_t>(Field("extension", extension, 65535));
        const std::string d = data;
        if (d.size() > protocol::MaxDataBytes) {
          throw UsageError("data: a frame holds at most " + std::to_string(protocol::MaxDataBytes) +
                           " data bytes, not " + std::to_string(d.size()));
        }
        const std::vector<std::uint8_t> frame =
            protocol::MakeFrame(h, std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size()));
        return Bytes(frame);
      },
      "to"_a, "command"_a = 0, "extension"_a = 0, "data"_a = py::bytes(), "source"_a = 0, "transaction"_a = 0,
      "frame(to, command=0, extension=0, data=b\"\", source=0, transaction=0) -> bytes\n\nThe frame's bytes, start "
      "byte through checksum, as an exchange sends them (without the break before it).");
  m.def(
      "decode",
      [](const py::bytes& bytes) {
        const std::string b = bytes;
        return FrameObject(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      },
      "data"_a,
      "decode(data: bytes) -> Frame\n\nReads the frame that starts at data's first byte: its fields, whether its "
      "checksum is right, and its state (whole, partial, bad-length, no-start).");
}

}  // namespace python
