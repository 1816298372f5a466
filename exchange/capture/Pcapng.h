#pragma once
// Captures as pcapng files, for Wireshark and tshark.
//
// A file is one section: a Section Header Block (with the writing program and
// an optional comment), one Interface Description Block of link type
// LINKTYPE_USER0 (147) with if_tsresol set to the timestamps' resolution
// (microseconds or nanoseconds), then one Enhanced Packet Block per frame or
// noise run, optionally with a comment. Blocks are little-endian.
//
// Each packet's data is our pseudo-header, then the bytes as heard:
//
//   offset  size  field
//   0       1     version, 1
//   1       1     pseudo-header length in bytes, 8 (a reader skips what it
//                 does not know; later versions only add fields)
//   2       1     direction: 0 unknown, 1 master to device, 2 device to master
//   3       1     flags: 0x01 a break came right before, 0x02 checksum right,
//                 0x04 checksum wrong, 0x08 framing error, 0x10 parity error,
//                 0x20 partial frame (cut by a break, a gap or the end),
//                 0x40 noise (bytes that are no frame); 0x80 reserved, 0
//   4       4     duration in microseconds, little-endian: from the start of
//                 the first byte to the end of the last
//   8       ...   the bytes (a frame from its start byte 0xA5, or the noise)
//
// The packet's timestamp is the start of its first byte. A packet without
// bytes and with the break flag stands for a break that nothing followed.
//
// Every write is checked: a failure (a full disk, an unwritable file, a file
// removed under us) is returned with the reason, the file is cut back to its
// last whole block, and the writer refuses further packets with the same
// reason. A fifo is opened once its reader has it (see OutputFile.h). What is written is flushed to the file at least every
// flush interval (100 ms unless chosen), on the next Write or FlushIfDue, so a
// reader can follow a growing file and a capture that is killed leaves a file
// that reads up to its last flush.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/FrameSplitter.h"

namespace exchange {

inline constexpr std::uint16_t PcapLinkType = 147;  // LINKTYPE_USER0
inline constexpr std::uint8_t PseudoHeaderVersion = 1;
inline constexpr std::size_t PseudoHeaderSize = 8;
inline constexpr std::chrono::milliseconds DefaultPcapFlushInterval{100};
// Written in one piece once this much is waiting, whatever the interval.
inline constexpr std::size_t PcapBufferLimit = 64 * 1024;

enum class PcapDirection : std::uint8_t { Unknown = 0, MasterToDevice = 1, DeviceToMaster = 2 };

namespace PcapFlag {
inline constexpr std::uint8_t BreakBefore = 0x01;
inline constexpr std::uint8_t ChecksumOk = 0x02;
inline constexpr std::uint8_t ChecksumBad = 0x04;
inline constexpr std::uint8_t FramingError = 0x08;
inline constexpr std::uint8_t ParityError = 0x10;
inline constexpr std::uint8_t Partial = 0x20;
inline constexpr std::uint8_t Noise = 0x40;
}  // namespace PcapFlag

enum class PcapResolution : std::uint8_t { Microseconds, Nanoseconds };

struct PcapPacket {
  // Wall-clock time of the first byte's start: nanoseconds since 1970-01-01 UTC.
  std::int64_t timeNs = 0;
  std::uint32_t durationUs = 0;
  PcapDirection direction = PcapDirection::Unknown;
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> bytes;
  // Shown by Wireshark as the packet's comment; empty for none.
  std::string_view comment;
};

// The flags of a splitter's frame or noise event.
std::uint8_t PcapFlagsOf(const protocol::SplitEvent& event);
// A splitter's event as a packet (viewing its bytes): `wallNsAtZero` is the
// wall-clock time, in nanoseconds since 1970, of the capture clock's zero.
PcapPacket PcapPacketOf(const protocol::SplitEvent& event, std::int64_t wallNsAtZero,
                        PcapDirection direction = PcapDirection::Unknown);

struct PcapngOptions {
  PcapResolution resolution = PcapResolution::Microseconds;
  // The section's shb_userappl, and its comment (the line setting, the
  // adapter's latency timer).
  std::string application = "rs485-monitor";
  std::string comment;
  // The interface's if_name (the adapter) and if_description.
  std::string interfaceName;
  std::string interfaceDescription;
  std::chrono::milliseconds flushInterval = DefaultPcapFlushInterval;
};

// Ok, or what failed: "FILE: reason".
struct PcapStatus {
  bool ok = true;
  std::string reason;
  explicit operator bool() const { return ok; }
};

class PcapngWriter {
 public:
  // Creates the file (replacing one that is there) and writes the section and
  // interface headers through to it; null with the reason on failure.
  static std::unique_ptr<PcapngWriter> Open(const std::string& path, const PcapngOptions& options,
                                            PcapStatus& status);
  // Closes what Close did not; a failure then is lost, so call Close.
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // Adds one packet; writes what waits when the flush interval has passed.
  PcapStatus Write(const PcapPacket& packet);
  // Adds one packet, writing only when a buffer's worth waits: for a caller
  // that adds many at once and then calls FlushIfDue.
  PcapStatus Append(const PcapPacket& packet);
  // Writes what waits if the flush interval has passed (call from a timer
  // while the line is quiet).
  PcapStatus FlushIfDue();
  // Writes what waits, now.
  PcapStatus Flush();
  // Flushes and closes the file; the writer takes no more packets.
  PcapStatus Close();

  std::uint64_t Packets() const { return packets_; }
  // Bytes written but not yet handed to the file.
  std::size_t Waiting() const { return buffer_.size(); }
  const std::string& Path() const { return path_; }

 private:
  PcapngWriter(std::FILE* file, std::string path, const PcapngOptions& options);
  PcapStatus Fail(int error);
  PcapStatus Fail(const std::string& reason);

  std::FILE* file_;
  std::string path_;
  PcapngOptions options_;
  std::vector<std::uint8_t> buffer_;
  std::chrono::steady_clock::time_point waitingSince_;
  std::chrono::steady_clock::time_point flushedAt_ = std::chrono::steady_clock::now();
  std::uint64_t packets_ = 0;
  PcapStatus failed_;
};

}  // namespace exchange
