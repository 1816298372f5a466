// The Send command's device exchange, from open to close, on the simulated bus
// with its real pace: the 1 ms and 20 ms pauses are real sleeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "protocol/Frame.h"
#include "protocol/HexText.h"
#include "sim/DemoBus.h"
#include "tests/support/SimBusFixture.h"
#include "ui/SendCommand.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using D2XXUnit::InBuffer;
using sim::Op;
namespace status = d2xx::status;

constexpr char Adapter[] = "RS485 Simulator A";

// Runs the whole exchange on the steady clock, because the exchange really sleeps and the
// simulated reply has to arrive during those sleeps.
class Exchange : public SimBusFixture {
 protected:
  Exchange() : SimBusFixture(/*steadyClock=*/true) {}

  void SetUp() override {
    SimBusFixture::SetUp();
    // The base SetUp must run first, since it creates the backend that bus points to. Devices 1, 2
    // and 3 answer on this adapter.
    bus->AddAdapter(Adapter, {1, 2, 3});
    // Left over from an earlier exchange: the first 256 bytes must be cleared.
    std::fill(InBuffer.begin(), InBuffer.begin() + 300, std::uint8_t{0xEE});
    // The selection is a global that some tests change, so it is set again for each one.
    ui::SelectedDevice = Adapter;
  }

  static Bytes InBufferStart(std::size_t n) { return Bytes(InBuffer.begin(), InBuffer.begin() + n); }
};

TEST_F(Exchange, ReplyLandsInInBufferFromOffsetZeroAfterTheBreakByte) {
  const Bytes data = {0x01, 0x02};
  protocol::BuildFrame(1, 2, 0, 3, 0x1234, data);

  ui::ExchangeFrame();

  EXPECT_TRUE(boxes.empty());
  // The break reads as 0x00, then comes the 12-byte frame (length 0x0C, counting the 0xA5 and the
  // checksum). The addresses 01 02 come back swapped as 02 01, 0x1234 travels low byte first as 34
  // 12, and the last two bytes are the checksum.
  const Bytes reply = {0x00, 0xA5, 0x0C, 0x02, 0x01, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x94};
  EXPECT_EQ(InBufferStart(reply.size()), reply);
  // Offsets 13 to 255 must be zero while 256 keeps its 0xEE, which pins the clearing to exactly
  // 256 bytes.
  EXPECT_TRUE(std::all_of(InBuffer.begin() + 13, InBuffer.begin() + 256, [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(InBuffer[256], 0xEE);
  EXPECT_EQ(protocol::FormatReplyLine(), "A5 0C 02 01 00 03 34 12 01 02 D2 94 ");

  const Bytes frame = {0xA5, 0x0C, 0x01, 0x02, 0x00, 0x03, 0x34, 0x12, 0x01, 0x02, 0xD2, 0x28};
  // The order is part of the check: line settings, break on and off, write, then the queue count,
  // whose 13 (break plus 12 frame bytes) becomes the size of the read.
  const std::vector<sim::Call> expected = {
      {Op::OpenByDescription, 0, {}, Adapter, status::Ok},
      {Op::SetDivisor, 0, {12}, "", status::Ok},
      {Op::SetDataCharacteristics, 0, {8, 2, 0}, "", status::Ok},
      {Op::SetBreakOn, 0, {}, "", status::Ok},
      {Op::SetBreakOff, 0, {}, "", status::Ok},
      {Op::Write, 0, {12}, std::string(frame.begin(), frame.end()), status::Ok},
      {Op::GetQueueStatus, 0, {}, "", status::Ok},
      {Op::Read, 0, {13}, "", status::Ok},
      {Op::Close, 0, {}, "", status::Ok},
  };
  EXPECT_EQ(bus->Calls(), expected);
  EXPECT_FALSE(bus->IsOpen(0));
}

TEST_F(Exchange, EachDeviceAnswersItsOwnAddressOnly) {
  struct Case {
    int destination;
    bool answered;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false}, Case{0, false}}) {
    protocol::BuildFrame(c.destination, 0x10, 7, 0x42, 0, {});
    ui::ExchangeFrame();
    EXPECT_TRUE(boxes.empty());
    if (c.answered) {
      EXPECT_EQ(InBuffer[0], 0x00);
      EXPECT_EQ(InBuffer[1], 0xA5);
      EXPECT_EQ(InBuffer[3], 0x10) << c.destination;
      EXPECT_EQ(InBuffer[4], c.destination);
      // Call 7 is the read: one break byte plus a 10-byte frame without data makes 11. The index
      // holds only because the calls are cleared after each case.
      EXPECT_EQ(bus->Calls()[7].args, std::vector<std::uint32_t>{11});
    } else {
      // Zeros here also show that the previous device's reply was wiped and not shown again.
      EXPECT_EQ(InBufferStart(16), Bytes(16, 0)) << c.destination;
      EXPECT_EQ(protocol::FormatReplyLine(), "");
    }
    bus->ClearCalls();
  }
}

TEST_F(Exchange, LongReplyIsReadAsFarAsItArrivedWithinTheWindow) {
  const Bytes data(protocol::MaxDataBytes, 0x5C);
  protocol::BuildFrame(2, 9, 1, 5, 0, data);

  ui::ExchangeFrame();

  EXPECT_TRUE(boxes.empty());
  // The 255-byte request takes 11.2 ms of the window, so at least 197 bytes of
  // the 256 are in; however late the window ends, no more than those 256.
  const std::uint32_t got = bus->Calls()[7].args.at(0);
  EXPECT_GE(got, 197u);
  EXPECT_LE(got, 256u);
  EXPECT_EQ(InBuffer[0], 0x00);
  EXPECT_EQ(InBuffer[1], 0xA5);
  EXPECT_EQ(InBuffer[2], 0xFF);
  EXPECT_EQ(InBuffer[3], 9);
  EXPECT_EQ(InBuffer[4], 2);
  // Data starts at offset 9, after the break and 8 header bytes, and 245 data bytes end at 254, so
  // the bound keeps the two checksum bytes out of the comparison.
  EXPECT_TRUE(std::all_of(InBuffer.begin() + 9, InBuffer.begin() + std::min<std::uint32_t>(got, 254),
                          [](std::uint8_t b) { return b == 0x5C; }));
  // What had not arrived stays cleared.
  EXPECT_TRUE(std::all_of(InBuffer.begin() + got, InBuffer.begin() + 256, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Exchange, MissingAdapterShowsTheOpenFailureThenEveryRefusedCall) {
  ui::SelectedDevice = "RS485 Simulator C";
  D2XXUnit::RxQueueCount = 40;  // left from an earlier exchange
  protocol::BuildFrame(1, 2, 0, 3, 0, {});

  ui::ExchangeFrame();

  EXPECT_EQ(BoxTexts(), testsupport::MissingAdapterBoxes);
  EXPECT_EQ(InBufferStart(256), Bytes(256, 0));
  EXPECT_EQ(protocol::FormatReplyLine(), "");
  // Only the failed open reaches the backend's call log, though the later steps each show a box.
  ASSERT_EQ(bus->Calls().size(), 1u);
  EXPECT_EQ(bus->Calls()[0].bytes, "RS485 Simulator C");
}

TEST_F(Exchange, AfterAnEarlierExchangeTheStaleHandleIsRefused) {
  protocol::BuildFrame(1, 2, 0, 3, 0, {});
  ui::ExchangeFrame();
  ASSERT_TRUE(boxes.empty());
  ui::SelectedDevice = "";
  ui::ExchangeFrame();
  // One box for the failed open and one for each of the eight calls after it, made on the handle
  // the first exchange already closed.
  ASSERT_EQ(boxes.size(), 9u);
  EXPECT_EQ(boxes[0].text, "Open_USB_Device_By_Device_Description - Device not found...");
  for (std::size_t i = 1; i < boxes.size(); ++i) EXPECT_NE(boxes[i].text.find(" - Invalid handle..."), std::string::npos);
  EXPECT_EQ(protocol::FormatReplyLine(), "");
}

TEST_F(Exchange, RefusedLineSettingMeansNoAnswerButTheSequenceGoesOn) {
  bus->Fail(Op::SetDivisor, status::InvalidBaudRate);
  protocol::BuildFrame(1, 2, 0, 3, 0, {});

  ui::ExchangeFrame();

  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"FT_SetDivisor - Invalid baud rate..."});
  EXPECT_EQ(bus->Calls().size(), 9u);
  // The read is still issued, with a count of 0, because nothing arrived.
  EXPECT_EQ(bus->Calls()[7].args, std::vector<std::uint32_t>{0});
  EXPECT_EQ(protocol::FormatReplyLine(), "");
  EXPECT_FALSE(bus->IsOpen(0));
}

TEST_F(Exchange, DemoBusAnswersOnItsFirstAdapterOnly) {
  d2xx::InstallBackend(sim::MakeDemoBackend());
  // The backend it pointed to has just been replaced, so the pointer must not be used again.
  bus = nullptr;
  for (const char* adapter : {sim::DemoAdapterA, sim::DemoAdapterB}) {
    ui::SelectedDevice = adapter;
    for (const int address : {1, 2, 3}) {
      protocol::BuildFrame(address, 0, 0, 1, 0, {});
      ui::ExchangeFrame();
      const bool answers = std::string(adapter) == sim::DemoAdapterA;
      // Offset 1 holds the frame's start byte after the break; it stays 0x00 when nobody answers,
      // since each exchange clears the buffer first.
      EXPECT_EQ(InBuffer[1], answers ? 0xA5 : 0x00) << adapter << " " << address;
    }
  }
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
