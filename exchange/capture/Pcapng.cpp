#include "exchange/capture/Pcapng.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "exchange/records/OutputFile.h"

namespace exchange {

namespace {

constexpr std::uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t InterfaceDescriptionBlock = 1;
constexpr std::uint32_t EnhancedPacketBlock = 6;
constexpr std::uint32_t ByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint16_t OptEndOfOpt = 0;
constexpr std::uint16_t OptComment = 1;
constexpr std::uint16_t ShbUserAppl = 4;
constexpr std::uint16_t IfName = 2;
constexpr std::uint16_t IfDescription = 3;
constexpr std::uint16_t IfTsResol = 9;

// One block built in memory: its type, a length to be filled in, the body,
// the length again.
class Block {
 public:
  explicit Block(std::uint32_t type) {
    Put32(type);
    Put32(0);
  }
  void Put16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Put64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Bytes padded to a multiple of four.
  void PutPadded(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, 0);
  }
  void PutOption(std::uint16_t code, std::string_view value) {
    if (value.empty()) return;
    // An option's length field is 16 bits.
    value = value.substr(0, 0xFFFC);
    Put16(code);
    Put16(static_cast<std::uint16_t>(value.size()));
    PutPadded(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  }
  void EndOptions() {
    Put16(OptEndOfOpt);
    Put16(0);
  }
  // Appends the finished block to `out`.
  void AppendTo(std::vector<std::uint8_t>& out) {
    const auto total = static_cast<std::uint32_t>(bytes_.size() + 4);
    Put32(total);
    for (int i = 0; i < 4; ++i) bytes_[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    out.insert(out.end(), bytes_.begin(), bytes_.end());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::uint8_t PcapFlagsOf(const protocol::SplitEvent& event) {
  std::uint8_t flags = 0;
  if (event.breakBefore || event.kind == protocol::SplitKind::Break) flags |= PcapFlag::BreakBefore;
  if (event.framingError) flags |= PcapFlag::FramingError;
  if (event.parityError) flags |= PcapFlag::ParityError;
  switch (event.kind) {
    case protocol::SplitKind::Noise: flags |= PcapFlag::Noise; break;
    case protocol::SplitKind::Break: break;
    case protocol::SplitKind::Frame:
      switch (event.verdict) {
        case protocol::FrameVerdict::Ok: flags |= PcapFlag::ChecksumOk; break;
        case protocol::FrameVerdict::BadChecksum: flags |= PcapFlag::ChecksumBad; break;
        case protocol::FrameVerdict::Partial: flags |= PcapFlag::Partial; break;
      }
      break;
  }
  return flags;
}

PcapPacket PcapPacketOf(const protocol::SplitEvent& event, std::int64_t wallNsAtZero, PcapDirection direction) {
  PcapPacket packet;
  packet.timeNs = wallNsAtZero + event.start.count();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(event.end - event.start).count();
  packet.durationUs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX));
  packet.direction = direction;
  packet.flags = PcapFlagsOf(event);
  packet.bytes = event.bytes;
  return packet;
}

std::unique_ptr<PcapngWriter> PcapngWriter::Open(const std::string& path, const PcapngOptions& options,
                                                 PcapStatus& status) {
  int error = 0;
  std::FILE* file = OpenForWriting(path, false, error);
  if (!file) {
    status = {false, path + ": " + (error ? OutputErrorText(error) : "cannot be created")};
    return nullptr;
  }
  std::unique_ptr<PcapngWriter> writer(new PcapngWriter(file, path, options));

  Block section(SectionHeaderBlock);
  section.Put32(ByteOrderMagic);
  section.Put16(1);  // version 1.0
  section.Put16(0);
  section.Put64(~std::uint64_t{0});  // section length not given
  section.PutOption(OptComment, options.comment);
  section.PutOption(ShbUserAppl, options.application);
  section.EndOptions();
  section.AppendTo(writer->buffer_);

  Block interface(InterfaceDescriptionBlock);
  interface.Put16(PcapLinkType);
  interface.Put16(0);
  interface.Put32(0);  // no snapshot limit
  interface.PutOption(IfName, options.interfaceName);
  interface.PutOption(IfDescription, options.interfaceDescription);
  const char resolution = options.resolution == PcapResolution::Nanoseconds ? 9 : 6;
  interface.PutOption(IfTsResol, std::string_view(&resolution, 1));
  interface.EndOptions();
  interface.AppendTo(writer->buffer_);

  status = writer->Flush();
  if (!status) return nullptr;
  return writer;
}

PcapngWriter::PcapngWriter(std::FILE* file, std::string path, const PcapngOptions& options)
    : file_(file), path_(std::move(path)), options_(options) {}

PcapngWriter::~PcapngWriter() {
  if (file_) {
    Flush();
    std::fclose(file_);
  }
}

PcapStatus PcapngWriter::Fail(int error) {
  return Fail(error ? OutputErrorText(error) : std::string("write failed"));
}

PcapStatus PcapngWriter::Fail(const std::string& reason) {
  failed_ = {false, path_ + ": " + reason};
  return failed_;
}

PcapStatus PcapngWriter::Write(const PcapPacket& packet) {
  if (!failed_) return failed_;
  if (!file_) return {false, path_ + ": already closed"};

  const std::uint64_t divisor = options_.resolution == PcapResolution::Nanoseconds ? 1 : 1000;
  const std::uint64_t time = static_cast<std::uint64_t>(std::max<std::int64_t>(packet.timeNs, 0)) / divisor;
  const auto length = static_cast<std::uint32_t>(PseudoHeaderSize + packet.bytes.size());

  Block block(EnhancedPacketBlock);
  block.Put32(0);  // the one interface
  block.Put32(static_cast<std::uint32_t>(time >> 32));
  block.Put32(static_cast<std::uint32_t>(time & 0xFFFFFFFF));
  block.Put32(length);
  block.Put32(length);
  std::vector<std::uint8_t> data(PseudoHeaderSize);
  data[0] = PseudoHeaderVersion;
  data[1] = static_cast<std::uint8_t>(PseudoHeaderSize);
  data[2] = static_cast<std::uint8_t>(packet.direction);
  data[3] = packet.flags;
  for (int i = 0; i < 4; ++i) data[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(packet.durationUs >> (8 * i));
  data.insert(data.end(), packet.bytes.begin(), packet.bytes.end());
  block.PutPadded(data);
  if (!packet.comment.empty()) {
    block.PutOption(OptComment, packet.comment);
    block.EndOptions();
  }
  if (buffer_.empty()) waitingSince_ = std::chrono::steady_clock::now();
  block.AppendTo(buffer_);
  ++packets_;
  if (buffer_.size() >= PcapBufferLimit) return Flush();
  return FlushIfDue();
}

PcapStatus PcapngWriter::FlushIfDue() {
  if (!failed_) return failed_;
  // A quiet line still has its file looked at, so a removed one is told.
  const auto now = std::chrono::steady_clock::now();
  const auto since = buffer_.empty() ? flushedAt_ : waitingSince_;
  if (now - since < options_.flushInterval) return {};
  return Flush();
}

PcapStatus PcapngWriter::Flush() {
  if (!failed_) return failed_;
  if (!file_) return {false, path_ + ": already closed"};
  flushedAt_ = std::chrono::steady_clock::now();
  const FileState state = StateOf(file_);
  if (state.regular && !state.linked) return Fail(std::string(OutputRemovedReason));
  if (buffer_.empty()) return {};
  int error = 0;
  if (!WriteAll(file_, buffer_, error)) {
    // The buffer holds whole blocks only, and the file ended with one before
    // it: cut back there, so a reader never meets half a block.
    CutBack(file_, state.size);
    return Fail(error);
  }
  buffer_.clear();
  return {};
}

PcapStatus PcapngWriter::Close() {
  if (!file_) return failed_ ? PcapStatus{} : failed_;
  const PcapStatus flushed = Flush();
  errno = 0;
  const int closed = std::fclose(file_);
  const int error = errno;
  file_ = nullptr;
  if (!flushed) return flushed;
  if (closed != 0) return Fail(error);
  return {};
}

}  // namespace exchange
