#pragma once
// Simulated bus devices on the far side of a pseudo-terminal. The program opens
// the terminal's port like a real adapter's; what it writes reaches the device
// model, and the devices' answers come back at the pace of the line.
//
// A pseudo-terminal carries no break and no line rate: the host's bytes reach
// the model as they are written, and the model's own timing paces the answers.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/Bus.h"

namespace bussim {

struct LineFaults {
  // A 2-wire line: the host hears what it sends.
  bool echo = false;
  // Devices that misbehave, by address; addresses with no device are ignored.
  std::map<std::uint8_t, sim::DeviceFaults> devices;
  // Answer rules instead (a device table): when given, the devices are the
  // addresses they serve, and `devices` is not looked at.
  std::vector<sim::AnswerRule> rules;
};

class PtyBus {
 public:
  // Opens the pseudo-terminal and starts serving it. Throws std::system_error
  // when the system has no terminal to give.
  // `faults` makes devices misbehave and the line echo.
  explicit PtyBus(std::vector<std::uint8_t> addresses, const LineFaults& faults = {});
  ~PtyBus();
  PtyBus(const PtyBus&) = delete;
  PtyBus& operator=(const PtyBus&) = delete;

  // The port to open, for example /dev/pts/3.
  const std::string& PortPath() const { return portPath_; }

  // The terminal's control flags (termios c_cflag) as the host last set them.
  std::uint32_t LineFlags() const;

  // Everything the host has written so far (while the record is kept), how
  // many bytes that was, and how much of the devices' answers has been handed
  // to the host.
  std::vector<std::uint8_t> Received() const;
  std::size_t ReceivedCount() const;
  std::size_t Delivered() const;

  // On by default, for tests. The tool turns it off: it serves for as long as
  // it runs, and must not keep every byte the host writes.
  void KeepRecord(bool on);

  // Wait, at most `timeout`, until the host has written `count` bytes, or until
  // `count` answer bytes have been handed over. True when it happened.
  bool WaitReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitDelivered(std::size_t count, std::chrono::milliseconds timeout) const;
  // Wait, at most `timeout`, until the far side has closed the terminal.
  bool WaitHungUp(std::chrono::milliseconds timeout) const;

  // Far-side faults. HangUp closes the terminal at once. HangUpOnAnswer closes
  // it as soon as a device has an answer ready, before any of it is sent.
  // StopReading leaves the host's bytes unread, so the terminal fills up.
  // Flood sends `value` for as long as the host takes it, as a device that
  // never stops talking (or a line at the wrong rate) does.
  void HangUp();
  void HangUpOnAnswer();
  void StopReading();
  void Flood(std::uint8_t value);
  // Hands `bytes` to the host at once, unasked, as a device talking out of turn.
  void Speak(const std::vector<std::uint8_t>& bytes);

 private:
  void Serve();
  void Wake();
  void CloseTerminal();

  sim::Bus bus_;
  int master_ = -1;
  int keeper_ = -1;  // a slave descriptor of our own: the terminal stays up between opens
  int wake_[2] = {-1, -1};
  std::string portPath_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::uint8_t> received_;
  std::size_t receivedCount_ = 0;
  bool keepRecord_ = true;
  std::size_t delivered_ = 0;
  bool stop_ = false;
  bool hangUpOnAnswer_ = false;
  bool reading_ = true;
  bool hungUp_ = false;
  std::optional<std::uint8_t> flood_;

  std::thread server_;
};

}  // namespace bussim
