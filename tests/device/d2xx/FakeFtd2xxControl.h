#pragma once
// The tests' side of the fake vendor library: its control functions, looked up
// in the same loaded copy that the backend calls.

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class FakeFtd2xx {
 public:
  explicit FakeFtd2xx(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    Bind("FakeFtd2xx_Reset", reset_);
    Bind("FakeFtd2xx_AddAdapter", addAdapter_);
    Bind("FakeFtd2xx_SetLatencyTimer", setLatencyTimer_);
    Bind("FakeFtd2xx_Script", script_);
    Bind("FakeFtd2xx_QueueReadable", queueReadable_);
    Bind("FakeFtd2xx_QueueAnswer", queueAnswer_);
    Bind("FakeFtd2xx_CallCount", callCount_);
    Bind("FakeFtd2xx_Call", call_);
    Bind("FakeFtd2xx_Written", written_);
    Bind("FakeFtd2xx_OpenCount", openCount_);
    Bind("FakeFtd2xx_SetLineStatus", setLineStatus_);
    Bind("FakeFtd2xx_Unplug", unplug_);
    Bind("FakeFtd2xx_Replug", replug_);
    reset_();
  }
  ~FakeFtd2xx() { dlclose(handle_); }
  FakeFtd2xx(const FakeFtd2xx&) = delete;
  FakeFtd2xx& operator=(const FakeFtd2xx&) = delete;

  void Reset() { reset_(); }
  // Adapters are numbered from 0 in the order added; each has a serial
  // number of its own ("FAKE0001" for the first) unless given one.
  void AddAdapter(const std::string& description) { addAdapter_(description.c_str(), nullptr); }
  void AddAdapter(const std::string& description, const std::string& serial) {
    addAdapter_(description.c_str(), serial.c_str());
  }
  // Pulled out: no longer listed, its open handles fail until closed.
  void Unplug(std::size_t adapter) { unplug_(adapter); }
  // Plugged back in; with `serial`, another adapter under the same
  // description in its place.
  void Replug(std::size_t adapter) { replug_(adapter, nullptr); }
  void Replug(std::size_t adapter, const std::string& serial) { replug_(adapter, serial.c_str()); }
  // Adapters report 16 ms until told otherwise.
  void SetLatencyTimer(std::size_t adapter, std::uint8_t milliseconds) { setLatencyTimer_(adapter, milliseconds); }
  void Script(const std::string& function, std::uint32_t status) { script_(function.c_str(), status); }
  void QueueReadable(const std::vector<std::uint8_t>& bytes) {
    queueReadable_(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  void QueueAnswer(const std::vector<std::uint8_t>& bytes) {
    queueAnswer_(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    char line[512];
    for (std::size_t i = 0, n = callCount_(); i < n; ++i) {
      call_(i, line, sizeof line);
      calls.emplace_back(line);
    }
    return calls;
  }
  std::vector<std::uint8_t> Written() const {
    std::vector<std::uint8_t> bytes(written_(nullptr, 0));
    written_(bytes.data(), bytes.size());
    return bytes;
  }
  std::size_t OpenCount() const { return openCount_(); }
  // The line-status byte the next FT_GetModemStatus reports (0x10 a break).
  void SetLineStatus(std::uint32_t lineStatus) { setLineStatus_(lineStatus); }

 private:
  template <typename Fn>
  void Bind(const char* name, Fn*& slot) {
    slot = reinterpret_cast<Fn*>(dlsym(handle_, name));
    if (slot == nullptr) throw std::runtime_error(std::string("fake library lacks ") + name);
  }

  void* handle_;
  void (*reset_)() = nullptr;
  void (*addAdapter_)(const char*, const char*) = nullptr;
  void (*setLatencyTimer_)(std::size_t, std::uint8_t) = nullptr;
  void (*script_)(const char*, std::uint32_t) = nullptr;
  void (*queueReadable_)(const std::uint8_t*, std::uint32_t) = nullptr;
  void (*queueAnswer_)(const std::uint8_t*, std::uint32_t) = nullptr;
  std::size_t (*callCount_)() = nullptr;
  void (*call_)(std::size_t, char*, std::size_t) = nullptr;
  std::size_t (*written_)(std::uint8_t*, std::size_t) = nullptr;
  std::size_t (*openCount_)() = nullptr;
  void (*setLineStatus_)(std::uint32_t) = nullptr;
  void (*unplug_)(std::size_t) = nullptr;
  void (*replug_)(std::size_t, const char*) = nullptr;
};

}  // namespace testsupport
