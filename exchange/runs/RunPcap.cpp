#include "exchange/runs/RunPcap.h"

#include "protocol/Line.h"
#include "protocol/Reply.h"

namespace exchange {
namespace {

constexpr std::int64_t NsPerUs = 1000;
// What a device's break reads as, right before its frame.
constexpr std::uint8_t BreakByte = 0x00;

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
  // Nothing went out: a failed open or write.
  if (request.empty() || record.line.requestUs == 0) return {};
  const std::int64_t sentNs = record.line.requestUs * NsPerUs;
  PcapPacket packet;
  packet.timeNs = sentNs;
  packet.durationUs = LineUs(line, request.size());
  packet.direction = PcapDirection::MasterToDevice;
  packet.flags = static_cast<std::uint8_t>((record.line.breakBefore ? PcapFlag::BreakBefore : 0) |
                                           (protocol::ChecksumMatches(request) ? PcapFlag::ChecksumOk
                                                                                : PcapFlag::ChecksumBad));
  packet.bytes = request;
  if (PcapStatus st = sink.Add(packet); !st) return st;

  // What the line carried, whatever the verdict made of it (a reply whole
  // only after the timeout is whole here): our own echo aside, the bytes
  // before the frame, the frame (whole or cut), and what followed it.
  const std::span<const std::uint8_t> received = record.Received();
  const protocol::DecodedReply heard = protocol::DecodeReply(received, request);
  const auto add = [&](std::span<const std::uint8_t> bytes, std::int32_t startUs, std::uint8_t flags) {
    PcapPacket p;
    p.direction = PcapDirection::DeviceToMaster;
    p.timeNs = sentNs + (startUs == NotSeen ? 0 : std::int64_t{startUs} * NsPerUs);
    p.durationUs = LineUs(line, bytes.size());
    p.flags = flags;
    p.bytes = bytes;
    return sink.Add(p);
  };
  const bool whole = heard.state == protocol::ReplyState::Frame;
  const bool framed = whole || heard.state == protocol::ReplyState::Partial;
  const std::size_t from = std::min<std::size_t>(heard.echoEnd, received.size());
  std::size_t frameAt = framed ? std::min<std::size_t>(heard.frameAt, received.size()) : received.size();
  // The device's break reads as a 0x00 byte right before its frame: that
  // frame's flag, not noise.
  const bool breakBefore = framed && frameAt > from && received[frameAt - 1] == BreakByte;
  const std::size_t noiseEnd = breakBefore ? frameAt - 1 : frameAt;
  if (noiseEnd > from) {
    if (PcapStatus st = add(received.subspan(from, noiseEnd - from), record.line.receivedUs, PcapFlag::Noise); !st) {
      return st;
    }
  }
  if (!framed) return {};
  const std::uint8_t breakFlag = breakBefore ? PcapFlag::BreakBefore : 0;
  if (!whole) {
    return add(received.subspan(frameAt), record.line.frameUs, static_cast<std::uint8_t>(breakFlag | PcapFlag::Partial));
  }
  const std::span<const std::uint8_t> frame = received.subspan(frameAt, heard.frameLength);
  const std::uint8_t checksum = heard.checksumOk ? PcapFlag::ChecksumOk : PcapFlag::ChecksumBad;
  if (PcapStatus st = add(frame, record.line.frameUs, static_cast<std::uint8_t>(breakFlag | checksum)); !st) return st;
  frameAt += frame.size();
  if (frameAt < received.size()) return add(received.subspan(frameAt), record.line.afterUs, PcapFlag::Noise);
  return {};
}

}  // namespace exchange
