// The window as it starts, its layout and tab order, and the device box:
// when it is refreshed, what that does to the chosen device, and which bytes
// the open call gets.

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "tests/ui/WindowFixture.h"
#include "ui/DeviceComboBox.h"

namespace {

using uitest::Lines;
using uitest::WindowTest;

// The name is the object name that findChild looks up; the rectangle is x, y, width and height
// within the control's parent.
struct Place {
  const char* name;
  QRect rect;
  int fontPixels;
};

// Controls whose size is fixed by the layout; labels size to their captions
// and are checked by their corner.
const Place ControlPlaces[] = {
    {"MaskEdit1", {8, 104, 114, 32}, 21},  {"Memo1", {8, 200, 849, 97}, 21},    {"Memo2", {8, 328, 849, 321}, 11},
    {"MaskEdit2", {136, 104, 118, 32}, 21}, {"MaskEdit3", {264, 104, 118, 32}, 21}, {"MaskEdit4", {392, 104, 118, 32}, 21},
    {"MaskEdit5", {520, 104, 118, 32}, 21}, {"Button1", {672, 88, 153, 49}, 21},  {"ComboBox1", {8, 24, 337, 32}, 21},
};

// Only the top left corner is pinned. The caption is UTF-8 and must be decoded with fromUtf8
// before it is compared.
struct LabelPlace {
  const char* name;
  QPoint corner;
  const char* caption;
  int fontPixels;
};

// Captions are compared character by character, so the two spaces that end Label12's text count.
const LabelPlace LabelPlaces[] = {
    {"Label2", {8, 72}, "Кому", 21},
    {"Label1", {136, 72}, "Кто", 21},
    {"Label3", {264, 72}, "Транзакция", 21},
    {"Label4", {392, 72}, "Команда", 21},
    {"Label5", {520, 72}, "Расширение", 21},
    {"Label6", {8, 168}, "Данные HEX формат через пробел,последнее значение с пробелом на конце", 21},
    {"Label7", {8, 304}, "Монитор", 21},
    {"Label8", {8, 144}, "000", 13},
    {"Label9", {136, 144}, "000", 13},
    {"Label10", {400, 144}, "000", 13},
    {"Label11", {528, 144}, "0000", 13},
    {"Label12", {672, 24}, "CRC=CRC+Byte*211  ", 13},
    {"Label13", {672, 40}, "CRC=CRC XOR Byte", 13},
};

using WindowStart = WindowTest;

TEST_F(WindowStart, WindowPlaceAndCaption) {
  Start();
  EXPECT_EQ(form->objectName(), "Form1");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Программа мониторинга RS485"));
  // The frame geometry takes in the window's border and title bar, so 880 by 691 is the outer
  // size, not the client area.
  EXPECT_EQ(form->frameGeometry(), QRect(243, 135, 880, 691));
}

TEST_F(WindowStart, ControlsAtTheirPlaces) {
  Start();
  for (const Place& p : ControlPlaces) {
    const auto* w = form->findChild<QWidget*>(QString::fromLatin1(p.name));
    // Fatal, because the lines below dereference the pointer; a missing control ends the test here
    // with its name.
    ASSERT_NE(w, nullptr) << p.name;
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
    EXPECT_EQ(w->font().pixelSize(), p.fontPixels) << p.name;
    EXPECT_TRUE(w->font().bold()) << p.name;
  }
  for (const LabelPlace& p : LabelPlaces) {
    const auto* label = form->findChild<QLabel*>(QString::fromLatin1(p.name));
    ASSERT_NE(label, nullptr) << p.name;
    EXPECT_EQ(label->pos(), p.corner) << p.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(p.caption)) << p.name;
    EXPECT_EQ(label->font().pixelSize(), p.fontPixels) << p.name;
    // The caption is drawn in full only if the label is at least as wide as its size hint for the
    // current font.
    EXPECT_GE(label->width(), label->sizeHint().width()) << p.name << " cuts its caption";
  }
}

TEST_F(WindowStart, FieldsFocusAndDeviceBox) {
  Start();
  EXPECT_EQ(Focused(), form->MaskEdit1);
  // The first field starts with its text selected, so the first key typed can replace the zeros.
  EXPECT_EQ(form->MaskEdit1->selectedText(), "000");
  const ui::MaskEdit* fields[] = {form->MaskEdit1, form->MaskEdit2, form->MaskEdit3, form->MaskEdit4, form->MaskEdit5};
  const char* texts[] = {"000", "000", "000", "000", "00000"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fields[i]->text(), texts[i]);
  EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
  EXPECT_EQ(form->ComboBox1->currentText(), "") << "the layout's text is gone";
  ASSERT_EQ(form->ComboBox1->count(), 2);
  EXPECT_EQ(form->ComboBox1->itemText(0), AdapterA);
  EXPECT_EQ(form->ComboBox1->itemText(1), AdapterB);
  EXPECT_EQ(ui::SelectedDevice, "");
  // A default or auto-default button could be pressed by Return typed in another control of a
  // dialog; this one must react only when used itself.
  EXPECT_FALSE(form->Button1->isDefault());
  EXPECT_FALSE(form->Button1->autoDefault());
}

TEST_F(WindowStart, TabVisitsTheControlsInOrderAndWraps) {
  Start();
  // The window starts on MaskEdit1, so the walk begins at its successor and the ninth Tab closes
  // the circle there. The two text boxes are stops on the way, which holds only if they give Tab
  // up instead of inserting it.
  const QWidget* order[] = {form->Memo1,     form->Memo2,     form->MaskEdit2, form->MaskEdit3, form->MaskEdit4,
                            form->MaskEdit5, form->Button1,   form->ComboBox1, form->MaskEdit1};
  for (const QWidget* next : order) {
    // The key goes to whatever has the focus now, so one wrong stop also shifts the comparisons
    // after it.
    QTest::keyClick(Focused(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), next) << next->objectName().toStdString();
  }
}

TEST_F(WindowStart, DataBoxLinesEndInCrLf) {
  Start();
  form->Memo1->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->Memo1, "01 02");
  QTest::keyClick(form->Memo1, Qt::Key_Return);
  QTest::keyClicks(form->Memo1, "03 ");
  // The line end stands between lines only: two lines give one CR LF, and none follows the last.
  EXPECT_EQ(form->DataText(), "01 02\r\n03 ");
}

TEST_F(WindowStart, DataBoxTextIsTakenAsTyped) {
  Start();
  // Shift+Enter starts a line too; a no-break space is not the space that ends a value.
  form->Memo1->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->Memo1, "01 ");
  QTest::keyClick(form->Memo1, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(form->Memo1, QStringLiteral("0A\u00A0"));
  // Qt's toPlainText() turns U+00A0 into an ordinary space, so this comparison fails if DataText()
  // takes the text that way.
  EXPECT_EQ(form->DataText(), "01 \r\n0A\u00A0");
}

// ---- Refresh of the device box ------------------------------------------------

using DeviceBoxRefresh = WindowTest;

// Each refresh asks the driver for the device count, so the number of CountDevices calls stands
// for the number of refreshes.
TEST_F(DeviceBoxRefresh, AtCreationAndFirstActivationOnly) {
  Create();
  EXPECT_EQ(CallsOf(sim::Op::CountDevices), 1) << "creation refreshes before the window shows";
  EXPECT_EQ(form->ComboBox1->currentText(), "");
  EXPECT_EQ(form->ComboBox1->count(), 2);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(CallsOf(sim::Op::CountDevices), 2) << "the first activation refreshes";

  // Another window of the program takes the focus and gives it back.
  QMessageBox box(QMessageBox::Critical, "x", "y", QMessageBox::Ok);
  // open() returns at once, where exec() would block the test in the box's own event loop.
  box.open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
  box.close();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(CallsOf(sim::Op::CountDevices), 2) << "getting the focus back is no new activation";
}

TEST_F(DeviceBoxRefresh, FailedCountAtStartShowsItsBoxTwice) {
  // Set before the window exists, so that the refresh at creation and the one at first activation
  // both fail, giving two equal boxes.
  bus->Fail(sim::Op::CountDevices, d2xx::status::IoError);
  Start();
  const std::vector<std::string> expected(2, "GetFTDeviceCount - General IO error...");
  EXPECT_EQ(DeviceBoxTexts(), expected);
  EXPECT_EQ(form->ComboBox1->count(), 0);
}

TEST_F(DeviceBoxRefresh, DropDownRebuildsTheListAndEmptiesTheChoice) {
  Start();
  form->ComboBox1->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->ComboBox1, AdapterA);
  ASSERT_EQ(ui::SelectedDevice, AdapterA) << "typing runs the change handler";

  // Plugged in after the list was filled, so a third item can appear only if dropping down asks
  // the driver again.
  bus->AddAdapter("RS485 Simulator C");
  const int before = CallsOf(sim::Op::CountDevices);
  // Alt+Down opens a combo box's list from the keyboard.
  QTest::keyClick(form->ComboBox1, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(CallsOf(sim::Op::CountDevices), before + 1);
  EXPECT_TRUE(form->ComboBox1->view()->isVisible());
  EXPECT_EQ(form->ComboBox1->currentText(), "");
  EXPECT_EQ(ui::SelectedDevice, "");
  EXPECT_EQ(form->ComboBox1->count(), 3);
  form->ComboBox1->hidePopup();
}

// Picks a row of the open list with the keyboard (the list ignores a click
// that comes too soon after it opened).
void ChooseRow(QComboBox& box, int row) {
  QAbstractItemView* list = box.view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  // One press more than the row number: with no current item, the first Down lands on row 0, so
  // row 1 takes two presses. This relies on the refresh having emptied the choice.
  for (int i = 0; i <= row; ++i) QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_FALSE(list->isVisible());
}

TEST_F(DeviceBoxRefresh, ChoosingAnItemFromTheListSelectsIt) {
  Start();
  // Six pixels in from the right edge, at half height: (331, 16) in a box of 337 by 32. A click
  // further left would land in the editable text.
  const QPoint arrow(form->ComboBox1->width() - 6, form->ComboBox1->height() / 2);
  QTest::mouseClick(form->ComboBox1, Qt::LeftButton, {}, arrow);
  ASSERT_TRUE(form->ComboBox1->view()->isVisible()) << "a click on the arrow drops the list down";
  ChooseRow(*form->ComboBox1, 1);
  EXPECT_EQ(form->ComboBox1->currentText(), AdapterB);
  EXPECT_EQ(ui::SelectedDevice, AdapterB);
}

// Descriptions that are not valid UTF-8 must reach the open call unchanged.
class RawDescriptions : public WindowTest {
 protected:
  // Eight characters and three raw bytes make the length 11. C0 and FF occur nowhere in valid
  // UTF-8 and 80 lacks a lead byte, so decoding to a QString loses them; the bytes cannot be
  // rebuilt from the shown text.
  static inline const std::string Raw = std::string("Adapter \xC0\xFF\x80", 11);
  // SetUp() calls this virtual before the window is created. Raw is added second, which makes it
  // row 1 of the list.
  void AddAdapters(sim::SimBackend& backend) override {
    backend.AddAdapter(AdapterA, {1});
    backend.AddAdapter(Raw, {1, 2, 3});
  }
};

TEST_F(RawDescriptions, ChosenItemOpensWithItsOwnBytes) {
  Start();
  form->ComboBox1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form->ComboBox1, Qt::Key_Down, Qt::AltModifier);
  ChooseRow(*form->ComboBox1, 1);
  ASSERT_EQ(ui::SelectedDevice, Raw);
  form->MaskEdit1->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->MaskEdit1, "001");

  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // Both adapters have a device 1, so the reply below does not tell which was opened; this check
  // does.
  EXPECT_EQ(LastOpened(), Raw);
  // The streamed text is evaluated only when the check fails, that is, when there is a box for
  // front() to return.
  EXPECT_TRUE(deviceBoxes.empty()) << DeviceBoxTexts().front();
  // Fatal, since the next line indexes the second entry.
  ASSERT_EQ(Lines(*form->Memo2).size(), 2);
  EXPECT_EQ(Lines(*form->Memo2)[1], "A5 0A 00 01 00 00 00 00 90 64 ") << "device 1 answered";
}

TEST_F(RawDescriptions, TypedTextOpensAsItsUtf8) {
  Start();
  form->ComboBox1->setFocus(Qt::TabFocusReason);
  const QString typed = QStringLiteral("Прибор №7");
  // Cyrillic letters and the number sign lie outside Latin-1, hence TypeText instead of keyClicks.
  uitest::TypeText(form->ComboBox1, typed);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(LastOpened(), typed.toStdString());
  // No adapter has this description, so the open fails with a box; front() below needs one to
  // exist.
  ASSERT_FALSE(deviceBoxes.empty());
  EXPECT_EQ(deviceBoxes.front().text, "Open_USB_Device_By_Device_Description - Device not found...");
}

TEST_F(RawDescriptions, TypedPrefixOfAnItemIsNotCompleted) {
  Start();
  form->ComboBox1->setFocus(Qt::TabFocusReason);
  // The first five characters, "RS485", begin the item "RS485 Simulator A". An editable combo box
  // completes inline by default, which would turn them into the whole name and open that adapter.
  const std::string prefix = std::string(AdapterA).substr(0, 5);
  uitest::TypeText(form->ComboBox1, QString::fromStdString(prefix));
  EXPECT_EQ(form->ComboBox1->currentText().toStdString(), prefix);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(LastOpened(), prefix);
}

}  // namespace
