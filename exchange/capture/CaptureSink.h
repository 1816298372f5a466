#pragma once
// Where a capture's records go as pcapng: the one writer that listen, the
// workbench's bus page and a run's --pcap all hand their packets to, so the
// same records give the same file whichever of them heard them.
//
// The file's section and interface say what was listened to (the adapter,
// its line, and for a capture the header's text). A break heard on the line
// is the flag of the packet after it; one that nothing followed is written as
// a packet of its own when the sink finishes. A file that is a fifo whose
// reader went away (Wireshark's capture stopped) is told apart from a failed
// write: the sink then takes no more, quietly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "exchange/capture/Capture.h"
#include "exchange/capture/Pcapng.h"
#include "protocol/Line.h"

namespace exchange {

struct CaptureSinkSettings {
  std::string path;
  // The interface: the adapter's name and the line it was set for.
  std::string device;
  protocol::LineSetting line;
  // The section's comment: what a capture's header says, empty for a run.
  std::string comment;
  std::chrono::milliseconds flushInterval = DefaultPcapFlushInterval;
};

// The settings of a capture's file: its header's adapter, line and text.
CaptureSinkSettings CaptureSinkSettingsOf(const CaptureHeader& header, std::string path);

class CaptureSink {
 public:
  // Creates the file (replacing one that is there) and writes its headers;
  // null with the reason ("FILE: reason") on failure.
  static std::unique_ptr<CaptureSink> Open(const CaptureSinkSettings& settings, PcapStatus& status);
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  // A capture's records, in the order heard.
  PcapStatus Add(std::span<const CaptureRecord> records);
  // One packet of a run's own exchanges.
  PcapStatus Add(const PcapPacket& packet);
  // Writes what waits once the flush interval has passed (call while the
  // line is quiet).
  PcapStatus FlushIfDue();
  // Writes the break that nothing followed, if any, and closes the file.
  PcapStatus Finish();

  // The file is a fifo and its reader has gone: the failure returned was
  // that, and the sink takes no more.
  bool ReaderGone() const { return readerGone_; }
  std::uint64_t Packets() const { return writer_->Packets(); }
  const std::string& Path() const { return writer_->Path(); }

 private:
  CaptureSink(std::unique_ptr<PcapngWriter> writer, bool fifo);
  PcapStatus Checked(PcapStatus status);

  std::unique_ptr<PcapngWriter> writer_;
  bool fifo_;
  bool readerGone_ = false;
  // The last record when it was a break: nothing has carried its flag yet.
  std::optional<CaptureRecord> pendingBreak_;
};

}  // namespace exchange
