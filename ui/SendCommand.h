#pragma once
// The Send command without widgets: the window implements SendForm over its
// controls, so the same sequence runs in the window and in tests.

#include <cstdint>
#include <string>

namespace ui {

enum class HeaderField { Destination, Source, Transaction, Command, Extension };

// The largest value a header field holds: a byte, or 16 bits for the extension.
constexpr int ByteFieldLimit = 255;
constexpr int WordFieldLimit = 65535;
constexpr int FieldLimit(HeaderField field) {
  return field == HeaderField::Extension ? WordFieldLimit : ByteFieldLimit;
}

class SendForm {
 public:
  virtual ~SendForm() = default;
  // Text of the device box, as the bytes that go to the open call.
  virtual std::string DeviceText() = 0;
  virtual std::string HeaderText(HeaderField field) = 0;
  // Replaces the field's whole text; runs the field's change handler, if any,
  // before returning.
  virtual void WriteHeaderText(HeaderField field, const std::string& text) = 0;
  // Text of the data box, lines separated by CR LF.
  virtual std::string DataText() = 0;
  virtual void AppendMonitorLine(const std::string& line) = 0;
};

// A field whose value is above its limit gets the limit written into it, as
// the operator would have typed it. Throws protocol::InputError on a text that
// does not convert.
void ApplyFieldLimit(SendForm& form, HeaderField field);

// Module-level strings of the window.
extern std::string SelectedDevice;
extern std::string SentLine;
extern std::string ReplyLine;

// Microseconds from the end of the last Send's write to its one reading of
// the reply (after the 20 ms window): whatever it read had come by then.
// ReplyNotRead while a Send is under way or when it stopped before reading.
inline constexpr std::int64_t ReplyNotRead = -1;
extern std::int64_t ReplyReadUs;

// Reads and limits the header fields, advances the transaction number, builds
// the frame in OutBuffer and appends its monitor line. Throws
// protocol::InputError on a text that does not convert; field changes made by
// then stay, and nothing is logged.
void PrepareFrame(SendForm& form);

// Puts the frame on the line and reads the reply into InBuffer: open
// SelectedDevice, 250,000 baud 8N2, 1 ms break, frame, 20 ms, read, close.
// Device failures show their own boxes and the sequence goes on.
void ExchangeFrame();

// The whole Send: PrepareFrame, ExchangeFrame, then the reply line.
void RunSendCommand(SendForm& form);

}  // namespace ui
