#pragma once
// The calls an exchange makes on an open serial port: RTS, break, write, and
// the reads with their wait. QtSerialPort opens, locks and sets up the port.
// On POSIX systems the exchange's calls then go straight to the port's
// descriptor, each one system call, with the port's own small buffer for what
// a read took in: Qt's buffers, notifiers and signals are left out, and
// nothing of the port's input is read through Qt after that. On Windows they
// are QtSerialPort's own overlapped calls.

#include <chrono>
#include <memory>

#include "device/d2xx/D2xx.h"

class QSerialPort;

namespace d2xx {

// The longest a write waits for the system to take the bytes: a port that
// stops taking them fails instead of hanging the window.
inline constexpr int WriteDeadlineMilliseconds = 1000;

// The port keeps at most what the caller's receive buffer can take: a device
// that never stops sending fills it once and the rest waits in the system,
// where the next open drops it.
inline constexpr std::size_t ReadBufferBytes = 65536;

// One pass over what the system has received takes it in a few reads; the
// bound holds even if the line refills as fast as it is read.
inline constexpr int MaxDrainReads = 8;

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual Result SetRts(bool high) = 0;
  virtual Result SetBreak(bool on) = 0;
  // Hands every byte to the system, or fails; what it has not taken within
  // WriteDeadlineMilliseconds is dropped, so the next exchange starts clean.
  virtual Result Write(const std::uint8_t* data, DWORD count, DWORD& written) = 0;
  // The bytes received and not read yet, after taking in without waiting what
  // the system holds (up to ReadBufferBytes).
  virtual Result QueueStatus(DWORD& rxBytes) = 0;
  // As QueueStatus, but with nothing waiting, one blocking wait on the line
  // until bytes come, the line fails, or `deadline` passes (0 bytes).
  virtual Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) = 0;
  // At most `count` received bytes, oldest first; looks at the line again
  // only when fewer than `count` (or none) were taken in before. Bytes taken
  // in before the line failed are still handed over.
  virtual Result Read(std::uint8_t* data, DWORD count, DWORD& read) = 0;
};

// The exchange calls for `port`, open and set up; the port must outlive them.
// The failure with its reason when the port cannot be used so.
Expected<std::unique_ptr<PortIo>> StartPortIo(QSerialPort& port);

}  // namespace d2xx
