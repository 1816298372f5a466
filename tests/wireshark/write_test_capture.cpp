// Writes a small capture holding every kind of packet the capture gives (a
// request and its reply, a request left without one, a reply with a wrong
// checksum, a frame cut short, noise, line errors, a break with nothing after
// it), through the splitter and the pcapng writer as a capture would, for the
// dissector test to read with tshark.
//
// Usage: write_test_capture FILE [us|ns|hold|random|pairing|pairing-unknown|long]
//   hold: microseconds, and the file is never closed: once the writer has
//   handed everything to the file on its own (its flush interval), "flushed"
//   is printed and the program waits to be killed.
//   random: instead, packets of random bytes with random directions and flags
//   (most of them starting as a frame does), for the dissector to survive.
//   pairing: exchanges that must not pair (a reply with the wrong transaction,
//   a reply given twice, a reply after the window) beside ones that must, each
//   packet's direction written; pairing-unknown: the same with no direction.
//   long: 10,000 exchanges, each reply 100 us after its request, then a
//   request whose reply comes 5,000 noise packets later, for results kept
//   across many frames.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exchange/capture/Pcapng.h"
#include "protocol/Frame.h"
#include "protocol/FrameSplitter.h"

namespace {

using protocol::MarkKind;
using protocol::StreamMark;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;

// 2026-12-22 10:00:00 UTC.
constexpr std::int64_t WallAtZero = 1797933600LL * 1000000000LL;
constexpr std::uint8_t Master = 16;

Bytes Frame(std::uint8_t to, std::uint8_t from, std::uint8_t transaction, std::uint8_t command,
            std::uint16_t extension, Bytes data = {}) {
  return protocol::MakeFrame({to, from, transaction, command, extension}, data);
}

struct Chunk {
  Bytes bytes;
  std::vector<StreamMark> marks;
  std::int64_t arrivalUs;
};

int WriteRandom(exchange::PcapngWriter& writer) {
  std::mt19937 random(485);
  exchange::PcapStatus status;
  for (int i = 0; i < 3000 && status; ++i) {
    Bytes bytes(random() % 300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    if (!bytes.empty() && random() % 4 != 0) bytes[0] = protocol::FrameStart;
    if (bytes.size() > 1 && random() % 2 == 0) bytes[1] = static_cast<std::uint8_t>(random() % 20);
    exchange::PcapPacket packet;
    packet.timeNs = WallAtZero + i * 1000000LL;
    packet.durationUs = static_cast<std::uint32_t>(random());
    packet.direction = static_cast<exchange::PcapDirection>(random() % 256);
    packet.flags = static_cast<std::uint8_t>(random());
    packet.bytes = bytes;
    status = writer.Write(packet);
  }
  if (status) status = writer.Close();
  if (!status) std::fprintf(stderr, "%s\n", status.reason.c_str());
  return status ? 0 : 2;
}

// Master 0 and its devices; each packet at its start in microseconds.
int WritePairing(exchange::PcapngWriter& writer, bool directionKnown) {
  struct Packet {
    std::int64_t startUs;
    Bytes bytes;
  };
  constexpr std::uint8_t Us = 0;
  const std::vector<Packet> packets = {
      // The device answers transaction 5 with 6; the master's next request is 6.
      {0, Frame(1, Us, 5, 3, 0)},
      {640, Frame(Us, 1, 6, 3, 0)},
      {3000, Frame(1, Us, 6, 3, 0)},
      {3640, Frame(Us, 1, 6, 3, 0)},
      // The same reply once more: its request is answered already.
      {4300, Frame(Us, 1, 6, 3, 0)},
      // A reply 30 ms after its request, beyond the 20 ms window.
      {10000, Frame(2, Us, 7, 3, 0)},
      {40440, Frame(Us, 2, 7, 3, 0)},
      {50000, Frame(3, Us, 8, 3, 0)},
      {50640, Frame(Us, 3, 8, 3, 0)},
  };
  exchange::PcapStatus status;
  for (const Packet& p : packets) {
    exchange::PcapPacket packet;
    packet.timeNs = WallAtZero + p.startUs * 1000;
    packet.durationUs = static_cast<std::uint32_t>(p.bytes.size() * 44);
    if (directionKnown) {
      packet.direction = p.bytes[protocol::SourceOffset] == Us ? exchange::PcapDirection::MasterToDevice
                                                               : exchange::PcapDirection::DeviceToMaster;
    }
    packet.flags = exchange::PcapFlag::ChecksumOk;
    packet.bytes = p.bytes;
    status = writer.Write(packet);
    if (!status) break;
  }
  if (status) status = writer.Close();
  if (!status) std::fprintf(stderr, "%s\n", status.reason.c_str());
  return status ? 0 : 2;
}

int WriteLong(exchange::PcapngWriter& writer) {
  constexpr int Exchanges = 10000;
  constexpr int NoiseBetween = 5000;
  constexpr std::uint8_t Us = 16;
  exchange::PcapStatus status;
  const auto write = [&](std::int64_t startUs, const Bytes& bytes, exchange::PcapDirection direction,
                         std::uint8_t flags) {
    exchange::PcapPacket packet;
    packet.timeNs = WallAtZero + startUs * 1000;
    packet.durationUs = static_cast<std::uint32_t>(bytes.size() * 44);
    packet.direction = direction;
    packet.flags = flags;
    packet.bytes = bytes;
    if (status) status = writer.Write(packet);
  };
  using exchange::PcapDirection;
  using exchange::PcapFlag::ChecksumOk;
  for (int i = 0; i < Exchanges; ++i) {
    const auto device = static_cast<std::uint8_t>(1 + i % 3);
    const auto transaction = static_cast<std::uint8_t>(i);
    write(i * 1000LL, Frame(device, Us, transaction, 3, 0), PcapDirection::MasterToDevice, ChecksumOk);
    write(i * 1000LL + 540, Frame(Us, device, transaction, 3, 0), PcapDirection::DeviceToMaster, ChecksumOk);
  }
  const std::int64_t last = Exchanges * 1000LL;
  write(last, Frame(1, Us, 0, 3, 0), PcapDirection::MasterToDevice, ChecksumOk);
  for (int i = 0; i < NoiseBetween; ++i) {
    write(last + 440 + i * 2, {0x00}, PcapDirection::Unknown, exchange::PcapFlag::Noise);
  }
  write(last + 440 + 12000, Frame(Us, 1, 0, 3, 0), PcapDirection::DeviceToMaster, ChecksumOk);
  if (status) status = writer.Close();
  if (!status) std::fprintf(stderr, "%s\n", status.reason.c_str());
  return status ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_test_capture FILE [us|ns|hold|random|pairing|pairing-unknown|long]\n");
    return 2;
  }
  const bool hold = argc > 2 && std::strcmp(argv[2], "hold") == 0;
  exchange::PcapngOptions options;
  options.resolution = argc > 2 && std::strcmp(argv[2], "ns") == 0 ? exchange::PcapResolution::Nanoseconds
                                                                   : exchange::PcapResolution::Microseconds;
  options.comment = "250000 baud 8N2; latency timer 1 ms";
  options.interfaceName = "sim:Simulated adapter 1";
  options.interfaceDescription = "250000 baud 8N2";
  exchange::PcapStatus status;
  const auto writer = exchange::PcapngWriter::Open(argv[1], options, status);
  if (!writer) {
    std::fprintf(stderr, "%s\n", status.reason.c_str());
    return 2;
  }

  if (argc > 2 && std::strcmp(argv[2], "random") == 0) return WriteRandom(*writer);
  if (argc > 2 && std::strcmp(argv[2], "pairing") == 0) return WritePairing(*writer, true);
  if (argc > 2 && std::strcmp(argv[2], "pairing-unknown") == 0) return WritePairing(*writer, false);
  if (argc > 2 && std::strcmp(argv[2], "long") == 0) return WriteLong(*writer);

  Bytes badReply = Frame(Master, 3, 9, 0x83, 0);
  badReply.back() ^= 0xFF;
  const Bytes cut = Frame(Master, 2, 8, 3, 0, {0x10, 0x20});
  const std::vector<Chunk> chunks = {
      // A request after its break, and the reply 200 us after it ended.
      {Frame(1, Master, 7, 3, 0x1234), {{0, MarkKind::Break}}, 1000},
      {Frame(Master, 1, 7, 3, 0x1234, {0x01, 0x02, 0x03}), {{0, MarkKind::Break}}, 1000 + 200 + 13 * 44},
      // A request nobody answers.
      {Frame(2, Master, 8, 3, 0), {}, 30000},
      // A request answered with a wrong checksum.
      {Frame(3, Master, 9, 3, 0), {}, 60000},
      {badReply, {}, 60000 + 300 + 10 * 44},
      // A reply cut short by a pause, then noise.
      {Bytes(cut.begin(), cut.begin() + 6), {}, 90000},
      {{0x00, 0x13, 0x77}, {}, 100000},
      // A frame with a framing error and one with a parity error in it.
      {Frame(1, Master, 10, 4, 0xBEEF, {0xFF}), {{3, MarkKind::FramingError}}, 130000},
      {Frame(2, Master, 11, 4, 0), {{5, MarkKind::ParityError}}, 160000},
      // A break, and nothing after it.
      {{}, {{0, MarkKind::Break}}, 190000},
  };

  protocol::FrameSplitter splitter;
  std::vector<protocol::SplitEvent> events;
  for (const Chunk& c : chunks) splitter.Feed(c.bytes, c.marks, microseconds(c.arrivalUs), events);
  splitter.Finish(events);

  for (std::size_t i = 0; i < events.size(); ++i) {
    const protocol::SplitEvent& event = events[i];
    // A break is the next packet's flag; only one that nothing followed is a
    // packet of its own.
    if (event.kind == protocol::SplitKind::Break && i + 1 < events.size()) continue;
    exchange::PcapDirection direction = exchange::PcapDirection::Unknown;
    if (event.kind == protocol::SplitKind::Frame && event.bytes.size() > protocol::SourceOffset) {
      if (event.bytes[protocol::SourceOffset] == Master) direction = exchange::PcapDirection::MasterToDevice;
      if (event.bytes[protocol::DestinationOffset] == Master) direction = exchange::PcapDirection::DeviceToMaster;
    }
    const exchange::PcapPacket packet = exchange::PcapPacketOf(event, WallAtZero, direction);
    status = writer->Write(packet);
    if (!status) break;
  }
  while (hold && status) {
    // As a capture's loop does while the line is quiet.
    status = writer->FlushIfDue();
    if (status && writer->Waiting() == 0) {
      std::printf("flushed\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status) status = writer->Close();
  if (!status) {
    std::fprintf(stderr, "%s\n", status.reason.c_str());
    return 2;
  }
  return 0;
}
