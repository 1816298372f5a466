#include "exchange/runs/RunPcap.h"

#include "protocol/Line.h"
#include "protocol/Reply.h"

namespace exchange {
namespace {

constexpr std::int64_t NsPerUs = 1000;

std::uint32_t LineUs(const protocol::LineSetting& line, std::size_t bytes) {
  return static_cast<std::uint32_t>(line.LineTime(bytes).count() / NsPerUs);
}

}  // namespace

CaptureSinkSettings RunSinkSettings(std::string path, const std::string& device, const protocol::LineSetting& line) {
  CaptureSinkSettings settings;
  settings.path = std::move(path);
  settings.device = device;
  settings.line = line;
  return settings;
}

PcapStatus WriteRecordPackets(CaptureSink& sink, const Record& record, const protocol::LineSetting& line) {
  const std::span<const std::uint8_t> request = record.Request();
  // A failed exchange that heard nothing may never have sent its request.
  if (request.empty() || (record.failure && record.Received().empty())) return {};
  // The request went out after its break; the record's times count from the
  // moment the write was done, which is when its last byte was handed over.
  const std::int64_t requestStart =
      record.timeMs * 1'000'000 + std::chrono::nanoseconds(line.breakTime).count();
  const std::int64_t writeDone = requestStart + static_cast<std::int64_t>(LineUs(line, request.size())) * NsPerUs;
  PcapPacket packet;
  packet.timeNs = requestStart;
  packet.durationUs = LineUs(line, request.size());
  packet.direction = PcapDirection::MasterToDevice;
  packet.flags = static_cast<std::uint8_t>((line.breakTime.count() > 0 ? PcapFlag::BreakBefore : 0) |
                                           (protocol::ChecksumMatches(request) ? PcapFlag::ChecksumOk
                                                                                : PcapFlag::ChecksumBad));
  packet.bytes = request;
  if (PcapStatus st = sink.Add(packet); !st) return st;

  const std::span<const std::uint8_t> received = record.Received();
  const std::span<const std::uint8_t> after = received.subspan(std::min<std::size_t>(record.reply.echoEnd, received.size()));
  if (after.empty()) return {};
  PcapPacket reply;
  reply.direction = PcapDirection::DeviceToMaster;
  reply.timeNs = writeDone + (record.firstByteUs == NotSeen ? 0 : std::int64_t{record.firstByteUs} * NsPerUs);
  if (record.reply.state == protocol::ReplyState::Frame) {
    const std::span<const std::uint8_t> frame = record.ReplyFrame();
    reply.bytes = frame;
    reply.flags = record.reply.checksumOk ? PcapFlag::ChecksumOk : PcapFlag::ChecksumBad;
    // The device's break reads as a 0x00 byte before its frame.
    if (record.reply.frameAt > record.reply.echoEnd) reply.flags |= PcapFlag::BreakBefore;
    if (record.completeUs != NotSeen) {
      reply.timeNs = writeDone + std::int64_t{record.completeUs} * NsPerUs -
                     static_cast<std::int64_t>(LineUs(line, frame.size())) * NsPerUs;
    }
  } else {
    reply.bytes = after;
    reply.flags = PcapFlag::Noise;
  }
  reply.durationUs = LineUs(line, reply.bytes.size());
  return sink.Add(reply);
}

}  // namespace exchange
