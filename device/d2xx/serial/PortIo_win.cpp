// The exchange's calls through QtSerialPort, whose overlapped reads and
// writes are the port's on Windows.
#include <QDeadlineTimer>
#include <QSerialPort>
#include <algorithm>
#include <limits>
#include <string>

#include "device/d2xx/serial/PortIo.h"
#include "device/d2xx/serial/PortLocation.h"
#include "device/d2xx/serial/QtPort.h"

namespace d2xx {
namespace {

DWORD Count(qint64 bytes) { return static_cast<DWORD>(std::min<qint64>(bytes, std::numeric_limits<DWORD>::max())); }

class QtPortIo final : public PortIo {
 public:
  explicit QtPortIo(QSerialPort& port) : port_(port) {}

  Result SetRts(bool high) override {
    ClearError(port_);
    return port_.setRequestToSend(high) ? Result() : FailureOf(port_);
  }

  Result SetBreak(bool on) override {
    ClearError(port_);
    return port_.setBreakEnabled(on) ? Result() : FailureOf(port_);
  }

  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    written = 0;
    if (count == 0) return status::Ok;
    ClearError(port_);
    const qint64 queued = port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
    if (queued < 0) return FailureOf(port_);

    // Push the bytes to the system; what it has not taken by the deadline is
    // dropped so the next exchange starts clean.
    const QDeadlineTimer deadline(WriteDeadlineMilliseconds);
    while (port_.bytesToWrite() > 0 && !deadline.hasExpired()) {
      if (!port_.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))) &&
          HasFailed(port_)) {
        break;
      }
    }
    const qint64 pending = port_.bytesToWrite();
    written = static_cast<DWORD>(queued - pending);
    if (pending == 0) return status::Ok;
    port_.clear(QSerialPort::Output);
    if (HasFailed(port_)) return FailureOf(port_);
    return {status::IoError, "The port took " + std::to_string(written) + " of " + std::to_string(count) +
                                 " bytes within " + std::to_string(WriteDeadlineMilliseconds) + " ms"};
  }

  Result QueueStatus(DWORD& rxBytes) override {
    if (Result taken = TakeWaiting(); !taken.Ok()) return taken;
    rxBytes = Count(port_.bytesAvailable());
    return status::Ok;
  }

  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    // Bytes the port took in before are there at once; otherwise one blocking
    // wait on the line, and then what came is taken in a few large reads.
    if (port_.bytesAvailable() == 0) {
      const Expected<LineWait> waited = WaitReadable(NativeHandle(port_), deadline);
      if (!waited.Ok()) return {waited.Status(), WithReason(port_.objectName().toStdString(), waited.Detail())};
      if (*waited == LineWait::TimedOut) {
        rxBytes = 0;
        return status::Ok;
      }
      // The line is ready: one read takes what the system holds, up to the
      // port's chunk size.
      ClearError(port_);
      port_.waitForReadyRead(0);
      if (HasFailed(port_)) return FailureOf(port_);
      // Ready with nothing to read: the far side is gone, and the wait would
      // only come straight back.
      if (port_.bytesAvailable() == 0 && LineHungUp(NativeHandle(port_))) return FailureOf(port_);
      ClearError(port_);
    }
    rxBytes = Count(port_.bytesAvailable());
    return status::Ok;
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    read = 0;
    if (count == 0 || port_.bytesAvailable() < static_cast<qint64>(count)) {
      if (Result taken = TakeWaiting(); !taken.Ok() && port_.bytesAvailable() == 0) return taken;
    }
    const qint64 n = port_.read(reinterpret_cast<char*>(data), std::min<qint64>(count, port_.bytesAvailable()));
    if (n < 0) return FailureOf(port_);
    read = static_cast<DWORD>(n);
    return status::Ok;
  }

 private:
  // Moves what the system has received into the port's buffer, without
  // waiting, up to the buffer's limit.
  Result TakeWaiting() {
    ClearError(port_);
    for (int reads = 0; reads < MaxDrainReads && port_.bytesAvailable() < static_cast<qint64>(ReadBufferBytes) &&
                        port_.waitForReadyRead(0);
         ++reads) {
    }
    if (HasFailed(port_)) return FailureOf(port_);
    ClearError(port_);
    return status::Ok;
  }

  QSerialPort& port_;
};

}  // namespace

Expected<std::unique_ptr<PortIo>> StartPortIo(QSerialPort& port) {
  port.setReadBufferSize(static_cast<qint64>(ReadBufferBytes));
  return std::unique_ptr<PortIo>(std::make_unique<QtPortIo>(port));
}

}  // namespace d2xx
