#pragma once
// A backend wrapper that runs a hook before chosen calls, to fault the far
// side at an exact step of an exchange.

#include <functional>
#include <memory>
#include <string>

#include "device/d2xx/Backend.h"

namespace testsupport {

// Forwards every call, and every call on the devices it opens, to `inner`;
// runs `before(call name)` first.
class HookedBackend final : public d2xx::Backend {
 public:
  using Hook = std::function<void(const std::string& call)>;
  HookedBackend(std::unique_ptr<d2xx::Backend> inner, Hook before)
      : inner_(std::move(inner)), before_(std::move(before)) {}

  d2xx::Result CountDevices(d2xx::DWORD& count) override;
  d2xx::Result DeviceDescription(d2xx::DWORD index, std::string& description) override;
  d2xx::Result OpenByDescription(const std::string& description,
                                 std::unique_ptr<d2xx::OpenDevice>& device) override;

 private:
  std::unique_ptr<d2xx::Backend> inner_;
  Hook before_;
};

}  // namespace testsupport
