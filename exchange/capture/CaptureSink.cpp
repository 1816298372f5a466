/*
 * Writes capture records and single packets to a pcapng file through one writer. Add holds back a
 * break, because the next packet carries it as a flag, and Finish writes one still waiting. Writer
 * failures after opening pass through Checked, which on a fifo marks the reader as gone; later
 * adds and flushes then do nothing and report success.
 */
#include "exchange/capture/CaptureSink.h"

#include <filesystem>
#include <system_error>

namespace exchange {

CaptureSinkSettings CaptureSinkSettingsOf(const CaptureHeader& header, std::string path) {
  CaptureSinkSettings settings;
  settings.path = std::move(path);
  settings.device = header.device;
  settings.line = header.line;
  settings.comment = header.Text();
  return settings;
}

std::unique_ptr<CaptureSink> CaptureSink::Open(const CaptureSinkSettings& settings, PcapStatus& status) {
  PcapngOptions options;
  options.comment = settings.comment;
  options.interfaceName = settings.device;
  options.interfaceDescription =
      "RS-485 " + std::to_string(settings.line.baud) + " " + protocol::FramingText(settings.line);
  options.flushInterval = settings.flushInterval;
  std::unique_ptr<PcapngWriter> writer = PcapngWriter::Open(settings.path, options, status);
  if (!writer) return nullptr;
  std::error_code ec;
  // An error while asking counts as no fifo, so later write failures are reported as ordinary
  // ones.
  const bool fifo = std::filesystem::is_fifo(settings.path, ec);
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<CaptureSink>(new CaptureSink(std::move(writer), fifo));
}

CaptureSink::CaptureSink(std::unique_ptr<PcapngWriter> writer, bool fifo) : writer_(std::move(writer)), fifo_(fifo) {}

PcapStatus CaptureSink::Checked(PcapStatus status) {
  if (!status && fifo_) readerGone_ = true;
  return status;
}

PcapStatus CaptureSink::Add(std::span<const CaptureRecord> records) {
  if (readerGone_) return {};
  for (const CaptureRecord& r : records) {
    if (r.event.kind == protocol::SplitKind::Break) {
      // Copied, since it may have to outlive the caller's records until a later Add or Finish. A
      // further break replaces it.
      pendingBreak_ = r;
      continue;
    }
    pendingBreak_.reset();
    // The first failure ends the call, and the records after it are not written.
    if (PcapStatus st = Checked(writer_->Append(PcapPacketOf(r.event, r.wallNsAtZero, r.direction))); !st) return st;
  }
  // The clock is looked at once for all of them.
  return Checked(writer_->FlushIfDue());
}

PcapStatus CaptureSink::Add(const PcapPacket& packet) {
  if (readerGone_) return {};
  return Checked(writer_->Write(packet));
}

PcapStatus CaptureSink::FlushIfDue() {
  if (readerGone_) return {};
  return Checked(writer_->FlushIfDue());
}

PcapStatus CaptureSink::Finish() {
  PcapStatus st;
  // Nothing came after it to carry its flag: a packet with no bytes.
  if (pendingBreak_ && !readerGone_) {
    st = Checked(writer_->Write(PcapPacketOf(pendingBreak_->event, pendingBreak_->wallNsAtZero)));
  }
  pendingBreak_.reset();
  // The file is closed even when the last write failed; that earlier failure is the one returned.
  const PcapStatus closed = writer_->Close();
  if (!st) return st;
  // A reader that left was told when it left.
  if (readerGone_) return {};
  return Checked(closed);
}

}  // namespace exchange
