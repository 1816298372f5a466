#pragma once
// Frames without a line: rs485.frame builds one, rs485.decode reads one back,
// and rs485.Frame is what both (and a served device's handler) see.

#include <pybind11/pybind11.h>

#include <span>

#include "protocol/Frame.h"

namespace python {

// A frame's fields as Python sees them.
struct FrameFields {
  protocol::FrameView view;
  // Owns the bytes the view points into.
  std::vector<std::uint8_t> bytes;
};
pybind11::object FrameObject(std::span<const std::uint8_t> bytes);

void BindFrames(pybind11::module_& m);

}  // namespace python
