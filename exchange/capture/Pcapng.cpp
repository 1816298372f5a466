/*
 * Encodes packets as pcapng blocks in a memory buffer and hands them to the file in batches of
 * whole blocks. PcapPacketOf makes a packet from a splitter event, Append encodes it into buffer_,
 * and Flush writes the buffer out when it is full, when the interval has passed or at Close. Open
 * sends the section and interface headers through first, so packets always follow them. The first
 * failure is kept in failed_, and later writes return it without touching the file.
 */
#include "exchange/capture/Pcapng.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "exchange/records/OutputFile.h"

namespace exchange {

namespace {

// Reads the same in either byte order, so a reader can recognise the block before the magic number
// tells it which order the rest uses.
constexpr std::uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t InterfaceDescriptionBlock = 1;
constexpr std::uint32_t EnhancedPacketBlock = 6;
constexpr std::uint32_t ByteOrderMagic = 0x1A2B3C4D;

// Codes 0 and 1 hold in any block; the others have meaning only within their own block type, so a
// code must not be moved to another.
constexpr std::uint16_t OptEndOfOpt = 0;
constexpr std::uint16_t OptComment = 1;
constexpr std::uint16_t ShbUserAppl = 4;
constexpr std::uint16_t IfName = 2;
constexpr std::uint16_t IfDescription = 3;
constexpr std::uint16_t IfTsResol = 9;

// One block built at the end of the bytes waiting to be written, in place
// (a packet is written by the ten thousand a second): its type, a length to
// be filled in, the body, the length again.
class Block {
 public:
  // Only one block may be under construction in a buffer at a time: finish it before starting the
  // next, or their bytes mix.
  Block(std::vector<std::uint8_t>& out, std::uint32_t type) : bytes_(out), start_(out.size()) {
    Put32(type);
    Put32(0);
  }
  void Put8(std::uint8_t v) { bytes_.push_back(v); }
  void Put16(std::uint16_t v) { PutLittleEndian(v, 2); }
  void Put32(std::uint32_t v) { PutLittleEndian(v, 4); }
  void Put64(std::uint64_t v) { PutLittleEndian(v, 8); }
  // Bytes padded to a multiple of four.
  void PutPadded(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    Pad();
  }
  // Zeros to a multiple of four (the block starts at one).
  void Pad() { bytes_.resize(start_ + ((bytes_.size() - start_ + 3) & ~std::size_t{3}), 0); }
  void PutOption(std::uint16_t code, std::string_view value) {
    // An unset name or comment leaves no option behind at all.
    if (value.empty()) return;
    // An option's length field is 16 bits.
    value = value.substr(0, 0xFFFC);
    Put16(code);
    // The length is that of the value without its padding. The cut at 0xFFFC, a multiple of four,
    // keeps even the padded size within 16 bits.
    Put16(static_cast<std::uint16_t>(value.size()));
    PutPadded(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  }
  void EndOptions() {
    Put16(OptEndOfOpt);
    Put16(0);
  }
  // The low `size` bytes of `v`, least significant first.
  void PutLittleEndian(std::uint64_t v, std::size_t size) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    for (std::size_t i = 0; i < size; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Ends the block: its length, at both ends.
  void Finish() {
    // The 4 added is the closing length itself, not yet written. A packet of 5 bytes has 28 bytes
    // of block fields, 8 of pseudo-header and 5 of data, 41 in all, padded to 44, so the total is
    // 48.
    const auto total = static_cast<std::uint32_t>(bytes_.size() - start_ + 4);
    Put32(total);
    for (int i = 0; i < 4; ++i) {
      bytes_[start_ + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    }
  }

 private:
  std::vector<std::uint8_t>& bytes_;
  // An offset rather than a pointer, because the vector may move its bytes as it grows.
  std::size_t start_;
};

}  // namespace

// The checksum flags are set for whole frames only, so noise and breaks carry neither. A good
// frame right after a break gives 0x01 | 0x02 = 0x03.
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
  // Fractions of a microsecond are dropped (1999 ns gives 1); a negative span becomes 0, and one
  // too long for 32 bits, about 71 minutes, stays at the maximum.
  packet.durationUs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX));
  packet.direction = direction;
  packet.flags = PcapFlagsOf(event);
  // A break is a flag, never bytes (not the 0x00 a line without breaks read).
  if (event.kind != protocol::SplitKind::Break) packet.bytes = event.bytes;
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
  // From here the writer owns the file, so returning null further down also closes it.
  std::unique_ptr<PcapngWriter> writer(new PcapngWriter(file, path, options));

  Block section(writer->buffer_, SectionHeaderBlock);
  section.Put32(ByteOrderMagic);
  section.Put16(1);  // version 1.0
  section.Put16(0);
  section.Put64(~std::uint64_t{0});  // section length not given
  section.PutOption(OptComment, options.comment);
  section.PutOption(ShbUserAppl, options.application);
  section.EndOptions();
  section.Finish();

  Block interface(writer->buffer_, InterfaceDescriptionBlock);
  interface.Put16(PcapLinkType);
  interface.Put16(0);
  interface.Put32(0);  // no snapshot limit
  interface.PutOption(IfName, options.interfaceName);
  interface.PutOption(IfDescription, options.interfaceDescription);
  // The value is one raw byte, the negative power of ten of a second: 9 or 6. It must agree with
  // the divisor in Append, or readers misplace every timestamp.
  const char resolution = options.resolution == PcapResolution::Nanoseconds ? 9 : 6;
  interface.PutOption(IfTsResol, std::string_view(&resolution, 1));
  interface.EndOptions();
  interface.Finish();

  status = writer->Flush();
  if (!status) return nullptr;
  return writer;
}

PcapngWriter::PcapngWriter(std::FILE* file, std::string path, const PcapngOptions& options)
    : file_(file), path_(std::move(path)), options_(options) {}

PcapngWriter::~PcapngWriter() {
  // Close sets file_ to null, so the file is not closed twice.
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
  if (PcapStatus st = Append(packet); !st) return st;
  return FlushIfDue();
}

PcapStatus PcapngWriter::Append(const PcapPacket& packet) {
  // A PcapStatus is true while all is well, so this returns early only after a failure.
  if (!failed_) return failed_;
  if (!file_) return {false, path_ + ": already closed"};

  const std::uint64_t divisor = options_.resolution == PcapResolution::Nanoseconds ? 1 : 1000;
  // The field is unsigned, so a time before 1970 is written as 0. At microsecond resolution
  // 1,500,000 ns becomes 1500.
  const std::uint64_t time = static_cast<std::uint64_t>(std::max<std::int64_t>(packet.timeNs, 0)) / divisor;
  const auto length = static_cast<std::uint32_t>(PseudoHeaderSize + packet.bytes.size());

  // Set by the first packet into an empty buffer only, so the interval runs from the oldest one
  // waiting and steady traffic cannot put off a flush.
  if (buffer_.empty()) waitingSince_ = std::chrono::steady_clock::now();
  Block block(buffer_, EnhancedPacketBlock);
  block.Put32(0);  // the one interface
  block.Put32(static_cast<std::uint32_t>(time >> 32));
  block.Put32(static_cast<std::uint32_t>(time & 0xFFFFFFFF));
  // Captured and original length are equal, as no packet is cut; padding is not counted in either.
  block.Put32(length);
  block.Put32(length);
  block.Put8(PseudoHeaderVersion);
  block.Put8(static_cast<std::uint8_t>(PseudoHeaderSize));
  block.Put8(static_cast<std::uint8_t>(packet.direction));
  block.Put8(packet.flags);
  block.Put32(packet.durationUs);
  block.PutPadded(packet.bytes);
  if (!packet.comment.empty()) {
    block.PutOption(OptComment, packet.comment);
    block.EndOptions();
  }
  block.Finish();
  // Counts packets taken into the buffer, including those not yet in the file.
  ++packets_;
  if (buffer_.size() >= PcapBufferLimit) return Flush();
  return {};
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
  // Updated even when nothing waits, so a quiet line checks the file once per interval, not on
  // every call.
  flushedAt_ = std::chrono::steady_clock::now();
  // Taken before writing, since its size is where a failed write is cut back to. Only a regular
  // file can count as removed here.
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
  // Cleared first so that an older error is not blamed on fclose.
  errno = 0;
  const int closed = std::fclose(file_);
  const int error = errno;
  file_ = nullptr;
  // The file is closed whatever Flush returned, but its failure is the one reported, as it came
  // first.
  if (!flushed) return flushed;
  if (closed != 0) return Fail(error);
  return {};
}

}  // namespace exchange
