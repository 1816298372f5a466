// Whole Sends through the window against the simulated bus: the button, the
// fields, the frame on the line, the reply in the monitor, and the boxes.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <new>
#include <utility>

#include "tests/ui/WindowFixture.h"
#include "ui/DeviceComboBox.h"

namespace {

using uitest::Lines;
using uitest::WindowTest;

// Works the real widgets: MaskEdit1 to MaskEdit5 hold destination, source, transaction, command
// and extension, Memo1 the data and Memo2 the monitor. The tests call Start before they touch the
// form, then Fill and ClickSend, and compare the widgets, the recorded boxes and the calls the
// simulated bus has logged.
class WindowSend : public WindowTest {
 protected:
  // Fills the fields and the data box with keys, as the operator does.
  void Fill(const char* device, const char* destination, const char* source, const char* command,
            const char* data = "") {
    form->ComboBox1->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->ComboBox1, device);
    // Transaction and extension are left out, so they keep their starting text unless a test types
    // into them. An empty string sends no keys and leaves its field alone too.
    const std::pair<ui::MaskEdit*, const char*> fields[] = {
        {form->MaskEdit1, destination}, {form->MaskEdit2, source}, {form->MaskEdit4, command}};
    for (const auto& [field, text] : fields) {
      field->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(field, text);
    }
    form->Memo1->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->Memo1, data);
  }

  // The tests look at the results right after the click without waiting, so the Send has to finish
  // inside it.
  void ClickSend() { QTest::mouseClick(form->Button1, Qt::LeftButton); }

  // Joins the bytes of all writes in call order, so a frame split over several writes compares the
  // same as one written whole.
  std::string Written() const {
    std::string bytes;
    for (const sim::Call& c : bus->Calls()) {
      if (c.op == sim::Op::Write) bytes += c.bytes;
    }
    return bytes;
  }
};

TEST_F(WindowSend, WorkedFrameAndTheDevicesReply) {
  Start();
  Fill(AdapterA, "001", "002", "003");
  ClickSend();
  // The reply has the two addresses swapped, 01 02 against 02 01, and its own check bytes.
  const QStringList expected = {"A5 0A 01 02 00 03 00 00 94 82 ", "A5 0A 02 01 00 03 00 00 94 86 "};
  EXPECT_EQ(Lines(*form->Memo2), expected);
  EXPECT_EQ(form->MaskEdit3->text(), "1");
  // The length is given because the frame holds zero bytes; without it the string would end after
  // A5 0A 01 02.
  EXPECT_EQ(Written(), std::string("\xA5\x0A\x01\x02\x00\x03\x00\x00\x94\x82", 10));
  EXPECT_TRUE(deviceBoxes.empty());
  EXPECT_TRUE(applicationBoxes.empty());
  EXPECT_FALSE(bus->IsOpen(0)) << "the adapter is closed after every Send";
}

// 16 is 0x10, 66 is 0x42 and 254 is 0xFE, so the second Send carries 0xFF. Only the start of a
// line is compared, which leaves out the check bytes.
TEST_F(WindowSend, TwoSendsGiveFourLinesAndTransactionTwoHigher) {
  Start();
  Fill(AdapterA, "003", "016", "066");
  form->MaskEdit3->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->MaskEdit3, "254");
  ClickSend();
  ClickSend();
  const QStringList lines = Lines(*form->Memo2);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].startsWith("A5 0A 03 10 FE 42 ")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("A5 0A 10 03 FE 42 ")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("A5 0A 03 10 FF 42 ")) << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith("A5 0A 10 03 FF 42 ")) << lines[3].toStdString();
  EXPECT_EQ(form->MaskEdit3->text(), "0") << "255 + 1 wraps to 0";
}

TEST_F(WindowSend, ClampedFieldsShowTheirLimitAndPreview) {
  Start();
  Fill(AdapterA, "", "", "");
  form->WriteHeaderText(ui::HeaderField::Destination, "999");
  form->MaskEdit5->setFocus(Qt::TabFocusReason);
  // The field ends at 65535, so the one typed 7 must land in the leading digit and take the value
  // over the limit, not make it 7.
  QTest::keyClicks(form->MaskEdit5, "7");
  ClickSend();
  EXPECT_EQ(form->MaskEdit1->text(), "255");
  EXPECT_EQ(form->Label8->text(), "$FF");
  EXPECT_EQ(form->MaskEdit5->text(), "65535");
  ASSERT_FALSE(Lines(*form->Memo2).isEmpty());
  EXPECT_TRUE(Lines(*form->Memo2)[0].startsWith("A5 0A FF 00 00 00 FF FF "));
}

TEST_F(WindowSend, BadDataTextShowsTheExactBoxAndLogsNothing) {
  Start();
  Fill(AdapterA, "001", "002", "003", "5 ");
  ClickSend();
  ASSERT_EQ(applicationBoxes.size(), 1u);
  EXPECT_EQ(applicationBoxes[0].caption, "ui_window_tests");
  // The box adds a full stop to the exception's text.
  EXPECT_EQ(applicationBoxes[0].text, "'$5 ' is not a valid integer value.");
  EXPECT_TRUE(Lines(*form->Memo2).isEmpty());
  EXPECT_EQ(form->MaskEdit3->text(), "1") << "the transaction had already advanced";
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 0) << "nothing is sent";
  EXPECT_EQ(form->ComboBox1->currentText(), AdapterA) << "the box is not refreshed";
  EXPECT_EQ(Focused(), form->Button1);
}

// One value over the 245 that fit. The transaction and the exact wording are left to the
// PrepareFrame tests.
TEST_F(WindowSend, TooManyDataValuesAreRefusedTheSameWay) {
  Start();
  std::string data;
  for (int i = 0; i < 246; ++i) data += "01 ";
  Fill(AdapterA, "001", "002", "003", data.c_str());
  ClickSend();
  ASSERT_EQ(applicationBoxes.size(), 1u);
  EXPECT_TRUE(applicationBoxes[0].text.endsWith(u'.'));
  EXPECT_TRUE(Lines(*form->Memo2).isEmpty());
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 0);
}

// The adapter name is one the bus does not have. With no reply to show, the second monitor line is
// empty but still added.
TEST_F(WindowSend, MissingAdapterShowsEveryFailureAndStillLogsBothLines) {
  Start();
  Fill("RS485 Simulator Z", "001", "002", "003");
  ClickSend();
  EXPECT_EQ(DeviceBoxTexts(), testsupport::MissingAdapterBoxes);
  const QStringList lines = {"A5 0A 01 02 00 03 00 00 94 82 ", ""};
  EXPECT_EQ(Lines(*form->Memo2), lines);
}

TEST_F(WindowSend, FailureDetailGoesUnderTheText) {
  Start();
  bus->SetFailureDetail("permission denied");
  bus->Fail(sim::Op::OpenByDescription, d2xx::status::DeviceNotOpened, 1);
  Fill(AdapterA, "001", "002", "003");
  ClickSend();
  ASSERT_FALSE(deviceBoxes.empty());
  // Only the first box is compared, so further boxes from the same Send do not matter here.
  EXPECT_EQ(deviceBoxes[0].text, "Open_USB_Device_By_Device_Description - Device not opened...");
  EXPECT_EQ(deviceBoxes[0].detail, "permission denied");
}

TEST_F(WindowSend, FailureThatThrowsEndsTheSendWithABoxAndFreesTheAdapter) {
  Start();
  // Showing the first box runs out of memory, in the middle of the exchange.
  bool thrown = false;
  D2XXUnit::SetErrorSink([&](const D2XXUnit::ErrorBox& box) {
    deviceBoxRecorder.Add(box);
    // std::exchange returns the old flag, so the first box throws and later ones do not. The box
    // is recorded before the throw and therefore still counts below.
    if (!std::exchange(thrown, true)) throw std::bad_alloc();
  });
  bus->Fail(sim::Op::SetDivisor, d2xx::status::InvalidBaudRate, 1);
  Fill(AdapterA, "001", "002", "003");
  ClickSend();
  ASSERT_EQ(applicationBoxes.size(), 1u);
  EXPECT_EQ(applicationBoxes[0].text, "The Send was stopped: not enough memory.");
  // The exception leaves in the middle of the exchange, yet the adapter must be closed, or the
  // next Send could not be relied on to open it.
  EXPECT_FALSE(bus->IsOpen(0));

  // The window goes on: the next Send runs whole.
  ClickSend();
  EXPECT_EQ(applicationBoxes.size(), 1u);
  EXPECT_EQ(DeviceBoxTexts(), std::vector<std::string>{"FT_SetDivisor - Invalid baud rate..."});
  // The stopped Send left its own frame but no reply line, not even an empty one. It had already
  // advanced the transaction, so the second Send goes out with 01.
  const QStringList lines = {"A5 0A 01 02 00 03 00 00 94 82 ", "A5 0A 01 02 01 03 00 00 95 50 ",
                             "A5 0A 02 01 01 03 00 00 95 54 "};
  EXPECT_EQ(Lines(*form->Memo2), lines);
}

TEST_F(WindowSend, MonitorKeepsTheNewestLineInView) {
  Start();
  for (int i = 0; i < 300; ++i) form->AppendMonitorLine("A5 0A 01 02 00 03 00 00 94 82 ");
  const QScrollBar* bar = form->Memo2->verticalScrollBar();
  // Without this check the next one would also pass on a monitor too short to scroll, where value
  // and maximum are both 0.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(Lines(*form->Memo2).size(), 300);
}

}  // namespace
