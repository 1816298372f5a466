#pragma once
// Direction control for adapters that do not switch their transmitter by
// themselves: a MAX485 whose driver-enable pin hangs on RTS, a built-in UART.
//
// LineControl is the few calls on the line that direction control needs; the
// serial port answers them with the system's own, the vendor library with its
// RTS calls and the line's time, tests with a recorder.
// DirectedLine puts them in order around each frame:
//
//   RTS up, [delay before], break on, break off, write, drain,
//   transmitter empty (polled), [delay after], RTS down
//
// or, in the kernel's RS-485 mode, leaves the switching to the kernel driver.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "device/d2xx/Backend.h"

namespace d2xx {

// The kernel's RS-485 mode as the port is asked for it.
struct Rs485Mode {
  bool enabled = false;
  bool rtsOnSend = true;  // RTS high while sending, low after
  std::uint32_t delayBeforeMs = 0;
  std::uint32_t delayAfterMs = 0;
  bool operator==(const Rs485Mode&) const = default;
};

// One character's time: `bits` (start, data, parity, stop) at `baud`.
inline std::chrono::nanoseconds CharacterTime(int bits, DWORD baud) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(bits) * 1'000'000'000 / (baud == 0 ? 1 : baud));
}
// The bits of a character as the library's line codes give them.
inline int CharacterBits(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  return 1 + wordLength + (parity == NoParity ? 0 : 1) + (stopBits == OneStopBit ? 1 : 2);
}

class LineControl {
 public:
  virtual ~LineControl() = default;
  virtual Result SetRts(bool high) = 0;
  virtual Result SetBreak(bool on) = 0;
  virtual Result Write(const std::uint8_t* data, DWORD count, DWORD& written) = 0;
  // Returns once the driver has passed every written byte to the hardware.
  virtual Result Drain() = 0;
  // Whether the transmitter's shift register has sent its last stop bit;
  // NotSupported where the driver cannot tell.
  virtual Result TransmitterEmpty(bool& empty) = 0;
  // The kernel's RS-485 mode on or off; the system's reason where the driver
  // has none.
  virtual Result SetRs485(const Rs485Mode& mode) = 0;
};

// How long the transmitter-empty state is polled after the drain, and how
// often: the last character's stop bits leave within a character time, so a
// driver that has not reported empty after this is not waited for longer.
inline constexpr std::chrono::microseconds TransmitterPollPeriod{20};
inline constexpr int TransmitterPollCharacters = 4;
inline constexpr std::chrono::microseconds TransmitterPollMinimum{500};

class DirectedLine {
 public:
  // `driver` names what drives the line in refusals ("ch341", "pty", the
  // vendor library).
  DirectedLine(LineControl& line, std::string driver) : line_(line), driver_(std::move(driver)) {}
  ~DirectedLine() = default;
  DirectedLine(const DirectedLine&) = delete;
  DirectedLine& operator=(const DirectedLine&) = delete;

  // One character's time on the line as set now, for the frame's time on
  // the wire where the driver cannot report the transmitter empty.
  void SetCharacterTime(std::chrono::nanoseconds t) { characterTime_ = t; }

  // Switches to `setting`; the transmitter is off (RTS at its idle level)
  // once this returns. A refused mode leaves the line in Auto.
  Result SetDirection(const DirectionSetting& setting);
  DirectionMode Mode() const { return setting_.mode; }

  Result SetBreakOn();
  Result SetBreakOff();
  // Writes the frame with the transmitter on and turns it off once the frame
  // has left.
  Result Write(const std::uint8_t* data, DWORD count, DWORD& written);
  // Puts the line back as the port found it (kernel mode off, RTS idle).
  void Release();

  // The sleep between polls; tests count them instead.
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  void SetSleep(Sleep sleep) { sleep_ = std::move(sleep); }

 private:
  bool RtsMode() const { return setting_.mode == DirectionMode::Rts || setting_.mode == DirectionMode::RtsInverted; }
  Result TransmitterOn();
  Result TransmitterOff();
  // Turns the transmitter off after a failed step and gives that step's result.
  Result Failed(Result why);
  void WaitSent(std::chrono::steady_clock::time_point writeStart, DWORD count);
  void Pause(std::chrono::nanoseconds t) const;

  LineControl& line_;
  std::string driver_;
  DirectionSetting setting_;
  bool transmitting_ = false;
  bool kernelOn_ = false;
  std::chrono::nanoseconds characterTime_{44'000};
  Sleep sleep_;
};

}  // namespace d2xx
