#include "tests/device/d2xx/HookedBackend.h"

namespace testsupport {

using namespace d2xx;

FT_STATUS HookedBackend::CountDevices(DWORD& count) {
  before_("CountDevices");
  return inner_->CountDevices(count);
}
FT_STATUS HookedBackend::DeviceDescription(DWORD index, std::string& description) {
  before_("DeviceDescription");
  return inner_->DeviceDescription(index, description);
}
FT_STATUS HookedBackend::OpenByDescription(const std::string& description, BackendHandle& handle) {
  before_("OpenByDescription");
  return inner_->OpenByDescription(description, handle);
}
FT_STATUS HookedBackend::SetDivisor(BackendHandle handle, USHORT divisor) {
  before_("SetDivisor");
  return inner_->SetDivisor(handle, divisor);
}
FT_STATUS HookedBackend::SetDataCharacteristics(BackendHandle handle, UCHAR wordLength, UCHAR stopBits,
                                                UCHAR parity) {
  before_("SetDataCharacteristics");
  return inner_->SetDataCharacteristics(handle, wordLength, stopBits, parity);
}
FT_STATUS HookedBackend::SetBreakOn(BackendHandle handle) {
  before_("SetBreakOn");
  return inner_->SetBreakOn(handle);
}
FT_STATUS HookedBackend::SetBreakOff(BackendHandle handle) {
  before_("SetBreakOff");
  return inner_->SetBreakOff(handle);
}
FT_STATUS HookedBackend::Write(BackendHandle handle, const std::uint8_t* data, DWORD count, DWORD& written) {
  before_("Write");
  return inner_->Write(handle, data, count, written);
}
FT_STATUS HookedBackend::GetQueueStatus(BackendHandle handle, DWORD& rxBytes) {
  before_("GetQueueStatus");
  return inner_->GetQueueStatus(handle, rxBytes);
}
FT_STATUS HookedBackend::Read(BackendHandle handle, std::uint8_t* data, DWORD count, DWORD& read) {
  before_("Read");
  return inner_->Read(handle, data, count, read);
}
FT_STATUS HookedBackend::Close(BackendHandle handle) {
  before_("Close");
  return inner_->Close(handle);
}

}  // namespace testsupport
