#include "ui/SendCommand.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>

#include "device/D2XXUnit.h"
#include "protocol/Frame.h"
#include "protocol/HexText.h"
#include "protocol/InputError.h"
#include "protocol/Line.h"
#include "ui/Sleep.h"

namespace ui {

std::string SelectedDevice;
std::string SentLine;
std::string ReplyLine;
std::int64_t ReplyReadUs = ReplyNotRead;

namespace {

// The window's fixed line: divisor 12 on the adapter's 3 MHz clock is
// 250,000 baud; 8 data bits, two stop bits, no parity; a 1 ms break and a
// 20 ms wait for the reply.
constexpr std::int32_t BaudDivisor = protocol::WindowDivisor;
constexpr auto BreakMilliseconds =
    static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(protocol::WindowLine.breakTime).count());
constexpr auto ReplyWindowMilliseconds = static_cast<unsigned>(protocol::WindowReplyWindow.count());
// A reply's length field is one byte, so this much of InBuffer is cleared.
constexpr std::size_t ReplyClearBytes = 256;

int Value(SendForm& form, HeaderField field) { return protocol::ReadFieldValue(form.HeaderText(field)); }

}  // namespace

void ApplyFieldLimit(SendForm& form, HeaderField field) {
  const int limit = FieldLimit(field);
  if (Value(form, field) > limit) form.WriteHeaderText(field, std::to_string(limit));
}

void PrepareFrame(SendForm& form) {
  using F = HeaderField;
  SelectedDevice = form.DeviceText();

  ApplyFieldLimit(form, F::Destination);
  const int destination = Value(form, F::Destination);
  ApplyFieldLimit(form, F::Source);
  const int source = Value(form, F::Source);
  const int transaction = Value(form, F::Transaction);
  ApplyFieldLimit(form, F::Command);

  // The value that was in the field is the one sent; the field counts on and
  // wraps to 0 past 255.
  form.WriteHeaderText(F::Transaction, std::to_string(static_cast<long long>(Value(form, F::Transaction)) + 1));
  if (Value(form, F::Transaction) > FieldLimit(F::Transaction)) form.WriteHeaderText(F::Transaction, "0");

  const int command = Value(form, F::Command);
  ApplyFieldLimit(form, F::Extension);
  const int extension = Value(form, F::Extension);

  // Parse straight into the frame's data area; a text with more values than a
  // frame holds is counted, not stored, and refused.
  const std::span<std::uint8_t> dataArea(D2XXUnit::OutBuffer.data() + protocol::DataOffset, protocol::MaxDataBytes);
  const std::size_t count = protocol::ParseDataText(form.DataText(), dataArea);
  if (count > protocol::MaxDataBytes) throw protocol::DataTooLongError(count);

  protocol::BuildFrame(destination, source, transaction, command, extension, dataArea.first(count));
  SentLine = protocol::FormatSentLine();
  form.AppendMonitorLine(SentLine);
}

namespace {

// Closes the device when an exchange is cut short by an exception, so the
// next Send finds the adapter free. A normal end closes it itself.
class CloseOnUnwind {
 public:
  CloseOnUnwind() : exceptions_(std::uncaught_exceptions()) {}
  ~CloseOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) d2xx::FT_Close(D2XXUnit::DeviceHandle);
  }
  CloseOnUnwind(const CloseOnUnwind&) = delete;
  CloseOnUnwind& operator=(const CloseOnUnwind&) = delete;

 private:
  int exceptions_;
};

}  // namespace

void ExchangeFrame() {
  using namespace D2XXUnit;
  using Clock = std::chrono::steady_clock;
  ReplyReadUs = ReplyNotRead;
  std::fill_n(InBuffer.begin(), ReplyClearBytes, std::uint8_t{0});
  const CloseOnUnwind closeOnUnwind;
  Open_USB_Device_By_Device_Description(SelectedDevice);
  SetDeviceDivisor(BaudDivisor);
  WordLength = d2xx::EightDataBits;
  StopBits = d2xx::TwoStopBits;
  Parity = d2xx::NoParity;
  SetDeviceDataCharacteristics();
  SetDeviceBreakOn();
  Sleep(BreakMilliseconds);
  SetDeviceBreakOff();
  WriteDevice(static_cast<std::uint32_t>(protocol::FrameLength));
  const Clock::time_point written = Clock::now();
  Sleep(ReplyWindowMilliseconds);
  GetDeviceQueueStatus();
  ReplyReadUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - written).count();
  ReadDevice(RxQueueCount);
  CloseDevice();
}

void RunSendCommand(SendForm& form) {
  PrepareFrame(form);
  ExchangeFrame();
  ReplyLine = protocol::FormatReplyLine();
  form.AppendMonitorLine(ReplyLine);
}

}  // namespace ui
