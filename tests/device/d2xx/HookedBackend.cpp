/*
 * Puts a hook in front of a backend and of the devices it opens, so a test can act just before a
 * named call. Backend calls run the hook and then go to the wrapped backend; a successful open
 * hands back a wrapper that does the same for the device's calls. Results and output values pass
 * through unchanged, and both levels share the one hook.
 */
#include "tests/device/d2xx/HookedBackend.h"

namespace testsupport {

using namespace d2xx;

namespace {

class HookedDevice final : public OpenDevice {
 public:
  HookedDevice(std::unique_ptr<OpenDevice> inner, const HookedBackend::Hook& before)
      : inner_(std::move(inner)), before_(before) {}

  Result SetDivisor(USHORT divisor) override { return Hooked("SetDivisor")->SetDivisor(divisor); }
  Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override {
    return Hooked("SetDataCharacteristics")->SetDataCharacteristics(wordLength, stopBits, parity);
  }
  Result SetBreakOn() override { return Hooked("SetBreakOn")->SetBreakOn(); }
  Result SetBreakOff() override { return Hooked("SetBreakOff")->SetBreakOff(); }
  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    return Hooked("Write")->Write(data, count, written);
  }
  Result GetQueueStatus(DWORD& rxBytes) override { return Hooked("GetQueueStatus")->GetQueueStatus(rxBytes); }
  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    return Hooked("Read")->Read(data, count, read);
  }
  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    return Hooked("WaitForReceive")->WaitForReceive(deadline, rxBytes);
  }
  Result Close() override { return Hooked("Close")->Close(); }

 private:
  // Runs the hook for `call` and gives the device it then goes to.
  OpenDevice* Hooked(const char* call) {
    // Runs to its end before the inner call starts, so a hook that hangs up the line on "Write"
    // has done so before any byte is written.
    before_(call);
    return inner_.get();
  }

  std::unique_ptr<OpenDevice> inner_;
  // Refers to the backend's own hook, so the device must not be used after that backend is
  // destroyed.
  const HookedBackend::Hook& before_;
};

}  // namespace

Result HookedBackend::CountDevices(DWORD& count) {
  before_("CountDevices");
  return inner_->CountDevices(count);
}

Result HookedBackend::DeviceDescription(DWORD index, std::string& description) {
  before_("DeviceDescription");
  return inner_->DeviceDescription(index, description);
}

Result HookedBackend::OpenByDescription(const std::string& description, std::unique_ptr<OpenDevice>& device) {
  before_("OpenByDescription");
  std::unique_ptr<OpenDevice> inner;
  Result result = inner_->OpenByDescription(description, inner);
  // Without an inner device the caller's pointer stays as it was.
  if (inner) device = std::make_unique<HookedDevice>(std::move(inner), before_);
  return result;
}

}  // namespace testsupport
