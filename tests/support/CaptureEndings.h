#pragma once
// How a capture can end, on a simulated bus whose clock the test holds: the
// other master's traffic has come exactly as far as the row says and no
// further, however slowly the test runs, so the last thing heard is known.
// One table for every face that writes a capture (listen, the bus page).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/capture/Capture.h"
#include "exchange/capture/Pcapng.h"
#include "sim/SimBackend.h"

namespace testsupport {

struct CaptureEnding {
  const char* name;
  // How far the master's polling has come since it began (polls every 10 ms:
  // a 1 ms break, the request, the device's break and reply).
  std::chrono::microseconds heard;
  // What the capture's last packet is.
  std::uint8_t lastFlags;
  std::size_t lastBytes;
};

// A row is named by its name in a failure's message.
inline void PrintTo(const CaptureEnding& ending, std::ostream* out) { *out << ending.name; }

namespace endings {
using namespace std::chrono_literals;
using exchange::PcapFlag::BreakBefore;
// The third poll goes to the address where no device is.
inline constexpr std::chrono::microseconds ThirdPoll = 20ms;
inline constexpr std::chrono::microseconds MasterBreak = 1000us;
inline constexpr std::size_t PollBytes = 12;  // a frame with two data bytes
}  // namespace endings

inline const CaptureEnding CaptureEndings[] = {
    // The master's break, and not one byte of its request yet.
    {"ABreakThatNothingFollowed", endings::ThirdPoll + endings::MasterBreak + sim::ByteTime / 2, endings::BreakBefore,
     0},
    {"ARequestCutShort", endings::ThirdPoll + endings::MasterBreak + sim::ByteTime * 3 + sim::ByteTime / 2,
     endings::BreakBefore | exchange::PcapFlag::Partial, 3},
    // Device 2's whole reply, then a quiet line until the next poll.
    {"AReplyHeardWhole", endings::ThirdPoll - std::chrono::microseconds(1000),
     endings::BreakBefore | exchange::PcapFlag::ChecksumOk, endings::PollBytes},
};

// The capture's first read starts the master; from then on the bus's clock
// stands at `heard` after that start.
class HeldBus {
 public:
  explicit HeldBus(std::chrono::microseconds heard) : heard_(heard) {}

  // A backend with adapter `A` and devices 1 and 2, on this clock.
  std::unique_ptr<sim::SimBackend> Backend() {
    auto backend = std::make_unique<sim::SimBackend>([this] { return Now(); });
    backend->SetRecording(false);
    backend->AddAdapter("A", {1, 2});
    return backend;
  }

 private:
  sim::TimePoint Now() {
    std::lock_guard lock(mutex_);
    if (!start_) {
      start_ = sim::Clock::now();
      return *start_;
    }
    return *start_ + heard_;
  }

  std::chrono::microseconds heard_;
  std::mutex mutex_;
  std::optional<sim::TimePoint> start_;
};

// The capture's last record is the one the row ends on.
inline bool EndsAs(const std::vector<exchange::CaptureRecord>& records, const CaptureEnding& ending) {
  return !records.empty() && exchange::PcapFlagsOf(records.back().event) == ending.lastFlags &&
         records.back().event.bytes.size() == ending.lastBytes;
}

// A packet of a pcapng file: its pseudo-header's direction and flags, and the
// bytes after it.
struct FilePacket {
  std::uint8_t direction = 0;
  std::uint8_t flags = 0;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Enhanced Packet Blocks of a file, in order.
inline std::vector<FilePacket> FilePackets(const std::vector<std::uint8_t>& file) {
  constexpr std::uint32_t EnhancedPacketBlock = 6;
  constexpr std::size_t CapturedLengthAt = 20;  // type, length, interface, two halves of the time
  constexpr std::size_t DataAt = 28;
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
  };
  std::vector<FilePacket> packets;
  for (std::size_t at = 0; at + 12 <= file.size();) {
    const std::uint32_t length = le32(at + 4);
    if (length < 12 || at + length > file.size()) break;
    if (le32(at) == EnhancedPacketBlock && length >= DataAt + exchange::PseudoHeaderSize) {
      const std::uint32_t captured = le32(at + CapturedLengthAt);
      const std::size_t data = at + DataAt;
      FilePacket p;
      p.direction = file[data + 2];
      p.flags = file[data + 3];
      p.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(data + exchange::PseudoHeaderSize),
                     file.begin() + static_cast<std::ptrdiff_t>(data + captured));
      packets.push_back(std::move(p));
    }
    at += length;
  }
  return packets;
}

}  // namespace testsupport
