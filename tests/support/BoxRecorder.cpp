/*
 * Swaps the device unit's error sink for one that appends to a list, and hands the earlier sink
 * back on destruction, so nested recorders must be destroyed in reverse order.
 */
#include "tests/support/BoxRecorder.h"

namespace testsupport {

BoxRecorder::BoxRecorder() {
  // The sink holds this object's address, so the recorder must outlive its time as the sink.
  previous_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes_.push_back(box); });
}

BoxRecorder::~BoxRecorder() { D2XXUnit::SetErrorSink(std::move(previous_)); }

std::vector<std::string> BoxRecorder::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

const std::vector<std::string> MissingAdapterBoxes = {
    "Open_USB_Device_By_Device_Description - Device not found...",
    "FT_SetDivisor - Invalid handle...",
    "FT_SetDataCharacteristics - Invalid handle...",
    "FT_SetBreakOn - Invalid handle...",
    "FT_SetBreakOff - Invalid handle...",
    "FT_Write - Invalid handle...",
    "FT_GetQueueStatus - Invalid handle...",
    "FT_Read - Invalid handle...",
    "FT_Close - Invalid handle...",
};

}  // namespace testsupport
