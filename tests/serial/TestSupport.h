#pragma once
// Helpers shared by the backend tests: error-box recording, resource counts,
// a request frame in OutBuffer, and a backend wrapper that runs a hook before
// chosen calls (to fault the far side at an exact step of an exchange).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"

namespace testsupport {

// Collects every error box shown while it lives.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  const std::vector<D2XXUnit::ErrorBox>& Boxes() const { return boxes_; }
  std::vector<std::string> Texts() const;
  void Clear() { boxes_.clear(); }

 private:
  std::vector<D2XXUnit::ErrorBox> boxes_;
  D2XXUnit::ErrorSink previous_;
};

// Open descriptors of this process.
std::size_t OpenDescriptorCount();

// CPU time this process has used, all threads.
std::chrono::microseconds ProcessCpuTime();

// A child program's run: whether it ended by the deadline (it is killed
// otherwise), its exit code and what it printed.
struct ChildRun {
  bool finished = false;
  int exitCode = -1;
  std::string output;
};
ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds deadline);

// The value of the first "key=value" line of `output`, or nothing.
std::optional<std::string> OutputValue(const std::string& output, const std::string& key);

// Lays a request frame into OutBuffer (FrameLength set) and returns its bytes.
std::vector<std::uint8_t> PutRequest(std::uint8_t destination, std::uint8_t source, std::uint8_t transaction,
                                     std::uint8_t command, std::uint16_t extension,
                                     std::vector<std::uint8_t> data);

// The bytes of InBuffer from offset 0.
std::vector<std::uint8_t> InBufferBytes(std::size_t count);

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
