#pragma once
// A backend wrapper that runs a hook before chosen calls, to fault the far
// side at an exact step of an exchange.

#include <functional>
#include <memory>
#include <string>

#include "device/d2xx/Backend.h"

namespace testsupport {

// Forwards every call to `inner`; runs `before(call name)` first.
class HookedBackend final : public d2xx::Backend {
 public:
  using Hook = std::function<void(const std::string& call)>;
  HookedBackend(std::unique_ptr<d2xx::Backend> inner, Hook before)
      : inner_(std::move(inner)), before_(std::move(before)) {}

  d2xx::FT_STATUS CountDevices(d2xx::DWORD& count) override;
  d2xx::FT_STATUS DeviceDescription(d2xx::DWORD index, std::string& description) override;
  d2xx::FT_STATUS OpenByDescription(const std::string& description, d2xx::BackendHandle& handle) override;
  d2xx::FT_STATUS SetDivisor(d2xx::BackendHandle handle, d2xx::USHORT divisor) override;
  d2xx::FT_STATUS SetDataCharacteristics(d2xx::BackendHandle handle, d2xx::UCHAR wordLength, d2xx::UCHAR stopBits,
                                         d2xx::UCHAR parity) override;
  d2xx::FT_STATUS SetBreakOn(d2xx::BackendHandle handle) override;
  d2xx::FT_STATUS SetBreakOff(d2xx::BackendHandle handle) override;
  d2xx::FT_STATUS Write(d2xx::BackendHandle handle, const std::uint8_t* data, d2xx::DWORD count,
                        d2xx::DWORD& written) override;
  d2xx::FT_STATUS GetQueueStatus(d2xx::BackendHandle handle, d2xx::DWORD& rxBytes) override;
  d2xx::FT_STATUS Read(d2xx::BackendHandle handle, std::uint8_t* data, d2xx::DWORD count,
                       d2xx::DWORD& read) override;
  d2xx::FT_STATUS Close(d2xx::BackendHandle handle) override;
  std::string TakeErrorDetail() override { return inner_->TakeErrorDetail(); }

 private:
  std::unique_ptr<d2xx::Backend> inner_;
  Hook before_;
};

}  // namespace testsupport
