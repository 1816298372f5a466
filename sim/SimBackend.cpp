#include "sim/SimBackend.h"

#include <algorithm>
#include <span>
#include <utility>

namespace sim {

using d2xx::BackendHandle;
using d2xx::DWORD;
using d2xx::FT_STATUS;
using d2xx::UCHAR;
using d2xx::USHORT;
namespace status = d2xx::status;

std::string_view OpName(Op op) {
  switch (op) {
    case Op::CountDevices: return "CountDevices";
    case Op::DeviceDescription: return "DeviceDescription";
    case Op::OpenByDescription: return "OpenByDescription";
    case Op::SetDivisor: return "SetDivisor";
    case Op::SetDataCharacteristics: return "SetDataCharacteristics";
    case Op::SetBreakOn: return "SetBreakOn";
    case Op::SetBreakOff: return "SetBreakOff";
    case Op::Write: return "Write";
    case Op::GetQueueStatus: return "GetQueueStatus";
    case Op::Read: return "Read";
    case Op::Close: return "Close";
  }
  return "?";
}

SimBackend::SimBackend(ClockSource clock) : clock_(std::move(clock)) {}

std::size_t SimBackend::AddAdapter(std::string description, std::vector<std::uint8_t> addresses) {
  Adapter& a = adapters_.emplace_back();
  a.description = std::move(description);
  a.bus = Bus(addresses);
  return adapters_.size() - 1;
}

void SimBackend::Fail(Op op, FT_STATUS st, int times, int after) {
  Fault& f = faults_.at(static_cast<std::size_t>(op));
  f.status = st;
  f.remaining = st == status::Ok ? 0 : times;
  f.passing = std::max(after, 0);
}

void SimBackend::ClearFaults() { faults_ = {}; }

FT_STATUS SimBackend::Begin(Op op, std::size_t adapter, std::vector<std::uint32_t> args, std::string bytes) {
  if (recording_) calls_.push_back(Call{op, adapter, std::move(args), std::move(bytes), status::Ok});
  Fault& f = faults_.at(static_cast<std::size_t>(op));
  if (f.remaining == 0) return status::Ok;
  if (f.passing > 0) {
    --f.passing;
    return status::Ok;
  }
  if (f.remaining > 0) --f.remaining;
  detail_ = failureDetail_;
  return Finish(f.status);
}

FT_STATUS SimBackend::Finish(FT_STATUS st) {
  if (recording_) calls_.back().result = st;
  return st;
}

std::size_t SimBackend::AdapterOf(BackendHandle handle) const {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? NoAdapter : it->second;
}

bool SimBackend::LineUnderstood(const Adapter& a) const {
  return a.divisor == BusDivisor && a.wordLength == BusWordLength && a.stopBits == BusStopBits &&
         a.parity == BusParity && !a.breakOn;
}

std::string SimBackend::TakeErrorDetail() { return std::exchange(detail_, {}); }

FT_STATUS SimBackend::CountDevices(DWORD& count) {
  if (const FT_STATUS st = Begin(Op::CountDevices, NoAdapter)) return st;
  count = static_cast<DWORD>(adapters_.size());
  return Finish(status::Ok);
}

FT_STATUS SimBackend::DeviceDescription(DWORD index, std::string& description) {
  const std::size_t a = index < adapters_.size() ? index : NoAdapter;
  if (const FT_STATUS st = Begin(Op::DeviceDescription, a, {index})) return st;
  if (a == NoAdapter) return Finish(status::DeviceNotFound);
  description = adapters_[a].description;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::OpenByDescription(const std::string& description, BackendHandle& handle) {
  const auto it = std::find_if(adapters_.begin(), adapters_.end(),
                               [&](const Adapter& a) { return a.description == description; });
  const std::size_t a = it == adapters_.end() ? NoAdapter : static_cast<std::size_t>(it - adapters_.begin());
  if (const FT_STATUS st = Begin(Op::OpenByDescription, a, {}, description)) return st;
  if (a == NoAdapter) return Finish(status::DeviceNotFound);
  Adapter& adapter = adapters_[a];
  // One open at a time, as with a real adapter.
  if (adapter.open) return Finish(status::DeviceNotOpened);
  adapter.open = true;
  adapter.divisor = 0;
  adapter.wordLength = 0;
  adapter.stopBits = 0;
  adapter.parity = 0;
  adapter.breakOn = false;
  // Each open starts with an empty input queue, as the other backends' do.
  adapter.bus.Clear();
  handle = nextHandle_++;
  handles_.emplace(handle, a);
  return Finish(status::Ok);
}

FT_STATUS SimBackend::SetDivisor(BackendHandle handle, USHORT divisor) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::SetDivisor, a, {divisor})) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  adapters_[a].divisor = divisor;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::SetDataCharacteristics(BackendHandle handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::SetDataCharacteristics, a, {wordLength, stopBits, parity})) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  if (!d2xx::ValidLineCodes(wordLength, stopBits, parity)) return Finish(status::InvalidParameter);
  Adapter& adapter = adapters_[a];
  adapter.wordLength = wordLength;
  adapter.stopBits = stopBits;
  adapter.parity = parity;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::SetBreakOn(BackendHandle handle) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::SetBreakOn, a)) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  adapters_[a].breakOn = true;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::SetBreakOff(BackendHandle handle) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::SetBreakOff, a)) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  Adapter& adapter = adapters_[a];
  if (adapter.breakOn) adapter.bus.Break(clock_());
  adapter.breakOn = false;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::Write(BackendHandle handle, const std::uint8_t* data, DWORD count, DWORD& written) {
  const std::size_t a = AdapterOf(handle);
  std::string bytes;
  if (recording_ && count != 0) bytes.assign(reinterpret_cast<const char*>(data), count);
  if (const FT_STATUS st = Begin(Op::Write, a, {count}, std::move(bytes))) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  Adapter& adapter = adapters_[a];
  // At a setting the devices do not share, or into a held break, the bytes
  // still go out but nobody can make sense of them.
  if (LineUnderstood(adapter) && count != 0) adapter.bus.Feed(std::span(data, count), clock_());
  written = count;
  return Finish(status::Ok);
}

FT_STATUS SimBackend::GetQueueStatus(BackendHandle handle, DWORD& rxBytes) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::GetQueueStatus, a)) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  rxBytes = static_cast<DWORD>(adapters_[a].bus.Available(clock_()));
  return Finish(status::Ok);
}

FT_STATUS SimBackend::Read(BackendHandle handle, std::uint8_t* data, DWORD count, DWORD& read) {
  const std::size_t a = AdapterOf(handle);
  if (const FT_STATUS st = Begin(Op::Read, a, {count})) return st;
  if (a == NoAdapter) return Finish(status::InvalidHandle);
  read = count == 0 ? 0 : static_cast<DWORD>(adapters_[a].bus.Take(clock_(), std::span(data, count)));
  return Finish(status::Ok);
}

FT_STATUS SimBackend::Close(BackendHandle handle) {
  const std::size_t a = AdapterOf(handle);
  const FT_STATUS st = Begin(Op::Close, a);
  if (a == NoAdapter) return st == status::Ok ? Finish(status::InvalidHandle) : st;
  // The driver layer forgets the handle whatever the result, so even a failing
  // close releases the adapter. What is still on its way is lost.
  handles_.erase(handle);
  Adapter& adapter = adapters_[a];
  adapter.open = false;
  adapter.bus.Clear();
  return st;
}

}  // namespace sim
