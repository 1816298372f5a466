/*
 * Runs ui::PrepareFrame against an in-memory form and checks what it leaves behind: the field
 * texts, the order of reads and writes, the line for the monitor and the frame bytes in OutBuffer.
 * A test loads the form, makes the call, then compares the form and the globals OutBuffer,
 * FrameLength, SentLine and SelectedDevice. Those globals outlive a test, so the fixture refills
 * the buffer beforehand. The error cases also pin how far the work had gone when the exception
 * left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "device/Buffers.h"
#include "device/ByteToHex.h"
#include "protocol/Frame.h"
#include "protocol/InputError.h"
#include "ui/SendCommand.h"

namespace {

using D2XXUnit::OutBuffer;
using ui::HeaderField;

// Indexed by the numeric value of HeaderField, so the order here must follow the enumerators.
constexpr std::array<const char*, 5> FieldNames = {"dest", "src", "trans", "cmd", "ext"};

// Five header texts, a device text and a data text, with a log of every read
// and write in the order the Send makes them. A write runs the field's change
// handler before it returns, as the window does.
class FakeForm : public ui::SendForm {
 public:
  std::array<std::string, 5> fields{"000", "000", "000", "000", "00000"};
  std::string device;
  std::string data;
  std::vector<std::string> monitor;
  std::vector<std::string> log;
  std::function<void(HeaderField)> onChange;

  std::string DeviceText() override {
    log.push_back("read device");
    return device;
  }
  std::string HeaderText(HeaderField f) override {
    log.push_back(std::string("read ") + FieldNames[Index(f)]);
    return fields[Index(f)];
  }
  // The new text is stored before the handler runs, so a handler that reads the field sees the new
  // value. The empty check is needed because calling an empty std::function throws.
  void WriteHeaderText(HeaderField f, const std::string& text) override {
    log.push_back(std::string("write ") + FieldNames[Index(f)] + " " + text);
    fields[Index(f)] = text;
    if (onChange) onChange(f);
  }
  std::string DataText() override {
    log.push_back("read data");
    return data;
  }
  // Kept apart from the log, which is why the expected log ends at "read data" although a line
  // follows.
  void AppendMonitorLine(const std::string& line) override { monitor.push_back(line); }

  // Goes round the log and the change handler, so a test can set or check a field without adding
  // entries.
  std::string& operator[](HeaderField f) { return fields[Index(f)]; }

 private:
  static std::size_t Index(HeaderField f) { return static_cast<std::size_t>(f); }
};

class PrepareFrame : public ::testing::Test {
 protected:
  // A byte that still reads 0xEE after the call was not written.
  void SetUp() override { OutBuffer.fill(0xEE); }
  FakeForm form;
};

TEST_F(PrepareFrame, WorkedFrame) {
  form.fields = {"001", "002", "000", "003", "00000"};
  form.device = "USB <-> RS485";
  ui::PrepareFrame(form);
  // The second byte is the whole length: 8 bytes up to the data, no data, 2 check bytes, so 10 or
  // 0A. The frame carries transaction 00; the field moves on to 1 only for the next one.
  EXPECT_EQ(form.monitor, std::vector<std::string>{"A5 0A 01 02 00 03 00 00 94 82 "});
  EXPECT_EQ(ui::SentLine, "A5 0A 01 02 00 03 00 00 94 82 ");
  EXPECT_EQ(form[HeaderField::Transaction], "1");
  EXPECT_EQ(ui::SelectedDevice, "USB <-> RS485");
  EXPECT_EQ(protocol::FrameLength, 10);
}

TEST_F(PrepareFrame, ReadsAndWritesInTheirOrder) {
  // Every field but the transaction is over its limit. The transaction at 255 is first written as
  // 256, read again and then written as 0, so a change handler sees both values.
  form.fields = {"999", "300", "255", "256", "70000"};
  ui::PrepareFrame(form);
  const std::vector<std::string> expected = {
      "read device",
      "read dest", "write dest 255", "read dest",
      "read src", "write src 255", "read src",
      "read trans",
      "read cmd", "write cmd 255",
      "read trans", "write trans 256", "read trans", "write trans 0",
      "read cmd",
      "read ext", "write ext 65535", "read ext",
      "read data",
  };
  EXPECT_EQ(form.log, expected);
}

struct FieldCase {
  const char* name;
  std::array<std::string, 5> fields;
  std::array<std::string, 5> after;
  // In order: destination, source, transaction, command, then the extension with its low byte
  // first. 4660 is 0x1234 and gives 0x34, 0x12.
  std::array<int, 6> offsets;  // frame offsets 2..7
};

class PrepareFrameFields : public PrepareFrame, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(PrepareFrameFields, LimitsAndTransaction) {
  form.fields = GetParam().fields;
  ui::PrepareFrame(form);
  EXPECT_EQ(form.fields, GetParam().after);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(OutBuffer[2 + i], GetParam().offsets[i]) << "offset " << 2 + i;
}

// The transaction is treated unlike the other fields. They are limited before they reach the
// frame, so destination 999 sends 0xFF. The transaction sends its low eight bits, so 300 (0x12C)
// sends 0x2C, and the field then becomes 0 because 301 is over 255. A field within its limit is
// not rewritten and keeps its zeros, as "005" does, while the transaction "007" comes back as "8".
INSTANTIATE_TEST_SUITE_P(
    Fields, PrepareFrameFields,
    ::testing::Values(
        FieldCase{"Transaction255Wraps", {"0", "0", "255", "0", "0"}, {"0", "0", "0", "0", "0"}, {0, 0, 0xFF, 0, 0, 0}},
        FieldCase{"Transaction300", {"0", "0", "300", "0", "0"}, {"0", "0", "0", "0", "0"}, {0, 0, 0x2C, 0, 0, 0}},
        FieldCase{"Transaction999", {"0", "0", "999", "0", "0"}, {"0", "0", "0", "0", "0"}, {0, 0, 0xE7, 0, 0, 0}},
        FieldCase{"Transaction500", {"0", "0", "500", "0", "0"}, {"0", "0", "0", "0", "0"}, {0, 0, 0xF4, 0, 0, 0}},
        FieldCase{"Transaction254", {"0", "0", "254", "0", "0"}, {"0", "0", "255", "0", "0"}, {0, 0, 0xFE, 0, 0, 0}},
        FieldCase{"Destination999", {"999", "0", "0", "0", "0"}, {"255", "0", "1", "0", "0"}, {0xFF, 0, 0, 0, 0, 0}},
        FieldCase{"Destination256", {"256", "0", "0", "0", "0"}, {"255", "0", "1", "0", "0"}, {0xFF, 0, 0, 0, 0, 0}},
        FieldCase{"Limits255Kept", {"255", "255", "0", "255", "65535"}, {"255", "255", "1", "255", "65535"},
                  {0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF}},
        FieldCase{"Command300", {"0", "0", "0", "300", "0"}, {"0", "0", "1", "255", "0"}, {0, 0, 0, 0xFF, 0, 0}},
        FieldCase{"Extension70000", {"0", "0", "0", "0", "70000"}, {"0", "0", "1", "0", "65535"},
                  {0, 0, 0, 0, 0xFF, 0xFF}},
        FieldCase{"Extension4660", {"0", "0", "0", "0", "04660"}, {"0", "0", "1", "0", "04660"},
                  {0, 0, 0, 0, 0x34, 0x12}},
        FieldCase{"LeadingZerosKept", {"005", "010", "007", "099", "00001"}, {"005", "010", "8", "099", "00001"},
                  {5, 10, 7, 99, 1, 0}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(PrepareFrame, WritesRunTheChangeHandlerNested) {
  // A change handler that itself limits the field, as the window's does.
  std::vector<std::string> handled;
  // Reads the field at the moment of the write, so "dest=255" also shows that the new text was
  // already in place.
  form.onChange = [&](HeaderField f) {
    handled.push_back(FieldNames[static_cast<std::size_t>(f)] + std::string("=") + form[f]);
  };
  form.fields = {"999", "0", "0", "0", "0"};
  ui::PrepareFrame(form);
  EXPECT_EQ(handled, (std::vector<std::string>{"dest=255", "trans=1"}));
}

// The data text is read last, so the limit on the destination and the step from 7 to 8 have
// already reached the form when the conversion fails.
TEST_F(PrepareFrame, BadDataStopsBeforeTheFrameWithFieldsAlreadyChanged) {
  form.fields = {"999", "0", "7", "0", "0"};
  form.data = "5 ";
  try {
    ui::PrepareFrame(form);
    FAIL() << "no error";
  } catch (const protocol::ConversionError& e) {
    EXPECT_STREQ(e.what(), "'$5 ' is not a valid integer value");
  }
  EXPECT_TRUE(form.monitor.empty());
  EXPECT_EQ(form[HeaderField::Transaction], "8");
  EXPECT_EQ(form[HeaderField::Destination], "255");
  // No length and no checksum for a frame that is never sent.
  EXPECT_EQ(OutBuffer[1], 0xEE);
}

// The empty source fails before the transaction is reached, so that stays "0", but the device was
// read first and is already selected.
TEST_F(PrepareFrame, HeaderTextThatIsNotANumber) {
  form.device = "A";
  form.fields = {"0", "", "0", "0", "0"};
  try {
    ui::PrepareFrame(form);
    FAIL() << "no error";
  } catch (const protocol::ConversionError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  EXPECT_EQ(ui::SelectedDevice, "A");
  EXPECT_EQ(form[HeaderField::Transaction], "0");
  EXPECT_TRUE(form.monitor.empty());
}

// Value i stands at place i, so a data byte can be checked against its index. The cast wraps after
// 255, so larger counts still give two digits a value.
std::string DataText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += iotst::ByteToHex(static_cast<std::uint8_t>(i)) + " ";
  return text;
}

TEST_F(PrepareFrame, LongestDataFits) {
  form.data = DataText(245);
  ui::PrepareFrame(form);
  EXPECT_EQ(protocol::FrameLength, 255);
  ASSERT_EQ(form.monitor.size(), 1u);
  EXPECT_EQ(form.monitor[0].size(), 255u * 3);
  EXPECT_EQ(form.monitor[0].substr(0, 6), "A5 FF ");
  // Data starts at offset 8, so value 244 is at 252 and the check bytes take 253 and 254. Offset
  // 255 must stay untouched.
  EXPECT_EQ(OutBuffer[8 + 244], 244);
  EXPECT_EQ(OutBuffer[255], 0xEE);
}

// With 246 values the length would be 256, which no longer fits its one byte.
TEST_F(PrepareFrame, TooMuchDataIsRefusedWithoutWritingPastTheFrame) {
  for (int count : {246, 1000}) {
    SCOPED_TRACE(count);
    // SetUp runs once for the whole test, so the second count needs its own fresh buffer, monitor
    // and transaction.
    OutBuffer.fill(0xEE);
    form.monitor.clear();
    form[HeaderField::Transaction] = "0";
    form.data = DataText(count);
    try {
      ui::PrepareFrame(form);
      FAIL() << "no error";
    } catch (const protocol::DataTooLongError& e) {
      EXPECT_EQ(std::string(e.what()), "Слишком много данных: " + std::to_string(count) +
                                           " байт, в кадр помещается не более 245");
    }
    EXPECT_TRUE(form.monitor.empty());
    EXPECT_EQ(form[HeaderField::Transaction], "1");
    EXPECT_TRUE(std::all_of(OutBuffer.begin() + 255, OutBuffer.end(), [](auto b) { return b == 0xEE; }));
  }
}

// The bad value comes after 300 good ones, already past the limit of 245, so the count must not be
// refused before the text has been converted.
TEST_F(PrepareFrame, ConversionErrorWinsOverTooMuchData) {
  form.data = DataText(300) + "zz ";
  EXPECT_THROW(ui::PrepareFrame(form), protocol::ConversionError);
}

}  // namespace
