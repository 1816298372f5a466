// Typing into the header fields with real key events: the position rules, the
// limits and the previews that the change handlers keep.

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <string>

#include "tests/ui/WindowFixture.h"
#include "ui/DeviceComboBox.h"

namespace {

using uitest::WindowTest;

// The tables name a field by this value, and Edit() and Before() turn it into widgets. A new value
// needs a case in both, because they otherwise fall through to a null pointer that TabInto() uses
// at once.
enum class Field { Destination, Source, Transaction, Command, Extension };

// One row is one test: `what` becomes part of the test's name, so it has to be unique in the table
// and made of letters, digits or underscores.
struct TypingCase {
  const char* what;
  Field field;
  // Keys after tabbing into the field: characters are typed, and {Name}
  // presses a key (see Press below).
  const char* keys;
  // Put on the clipboard before the field is entered, in rows without {Paste} too, so a row never
  // depends on what an earlier test copied.
  const char* clipboard;
  // The whole expected text, with the zeros that stand in positions not typed or deleted again.
  const char* text;
  // Every preview's caption afterwards: destination, source, command, extension.
  const char* previews[4];
  // One beep is expected for each refused key: "abc" gives 3, and the fourth digit of "1234" in a
  // three-digit field gives 1. Pasted non-digits give none.
  int beeps;
};

// Entering by Tab selects the text, so "5" replaces all of it and fills the first position: "500",
// which is above 255 and becomes "255" with the preview $FF. The transaction field has neither
// limit nor preview, so there "500" stays. A paste is first cut to the width and then cleaned:
// "1x2345678" becomes "1x234" and then "10234", which is $27FA. SameTextStillRunsHandler shows its
// effect only in the preview, which turns from "000" to "$00" while the text stays "000".
const TypingCase TypingCases[] = {
    {"TabIn5GivesLimit", Field::Destination, "5", "", "255", {"$FF", "000", "000", "0000"}, 0},
    {"ThreeInFirstPosition", Field::Destination, "{Home}3", "", "255", {"$FF", "000", "000", "0000"}, 0},
    {"DigitsCountFromTheLeft", Field::Destination, "005", "", "005", {"$05", "000", "000", "0000"}, 0},
    {"SameTextStillRunsHandler", Field::Destination, "0", "", "000", {"$00", "000", "000", "0000"}, 0},
    {"SourceLimit", Field::Source, "9", "", "255", {"000", "$FF", "000", "0000"}, 0},
    {"CommandPreview", Field::Command, "010", "", "010", {"000", "000", "$0A", "0000"}, 0},
    {"ExtensionPreview", Field::Extension, "04660", "", "04660", {"000", "000", "000", "$1234"}, 0},
    {"ExtensionLimit", Field::Extension, "7", "", "65535", {"000", "000", "000", "$FFFF"}, 0},
    {"TransactionHasNoPreview", Field::Transaction, "5", "", "500", {"000", "000", "000", "0000"}, 0},
    {"LettersRefused", Field::Destination, "abc", "", "000", {"000", "000", "000", "0000"}, 3},
    {"OtherKeysRefused", Field::Command, " -+.", "", "000", {"000", "000", "000", "0000"}, 4},
    {"RefusedKeyBetweenDigits", Field::Destination, "1a2", "", "120", {"$78", "000", "000", "0000"}, 1},
    {"NoPositionPastTheLast", Field::Transaction, "1234", "", "123", {"000", "000", "000", "0000"}, 1},
    {"BackspacePutsZeroBack", Field::Destination, "123{Backspace}", "", "120", {"$78", "000", "000", "0000"}, 0},
    {"BackspaceAtStartChangesNothing", Field::Command, "{Home}{Backspace}", "", "000", {"000", "000", "000", "0000"}, 0},
    {"DeletePutsZeroBack", Field::Destination, "123{Home}{Delete}", "", "023", {"$17", "000", "000", "0000"}, 0},
    {"DeleteOfWholeTextKeepsPositions", Field::Extension, "{Delete}", "", "00000", {"000", "000", "000", "$0000"}, 0},
    {"CutPutsZeroBack", Field::Destination, "123{Home}{ShiftRight}{Cut}", "", "023", {"$17", "000", "000", "0000"}, 0},
    {"PasteOverwritesCutAtWidth", Field::Extension, "{Paste}", "1x2345678", "10234", {"000", "000", "000", "$27FA"}, 0},
    {"PasteFromCaret", Field::Transaction, "{Home}{Right}{Paste}", "77", "077", {"000", "000", "000", "0000"}, 0},
    {"PasteOfNonDigitsGivesZeros", Field::Command, "123{Home}{Paste}", "ab", "003", {"000", "000", "$03", "0000"}, 0},
    {"UndoChangesNothing", Field::Destination, "12{Undo}", "", "120", {"$78", "000", "000", "0000"}, 0},
};

// Each row gets its own fixture and window. The helpers build on one another: TabInto() brings the
// focus to the field, then Press() plays the row's script into it.
class HeaderFieldTyping : public WindowTest, public ::testing::WithParamInterface<TypingCase> {
 protected:
  // There is no default label, so a compiler that checks switches over enums can point out a value
  // left out here.
  ui::MaskEdit* Edit(Field f) const {
    switch (f) {
      case Field::Destination:
        return form->MaskEdit1;
      case Field::Source:
        return form->MaskEdit2;
      case Field::Transaction:
        return form->MaskEdit3;
      case Field::Command:
        return form->MaskEdit4;
      case Field::Extension:
        return form->MaskEdit5;
    }
    return nullptr;
  }

  // The control before the field in the tab order.
  QWidget* Before(Field f) const {
    // The order is not simply one mask edit after another: Source comes after Memo2, not after the
    // destination field. TabInto() asserts this order, so a change of the window's tab order has
    // to be repeated here.
    switch (f) {
      case Field::Destination:
        return form->ComboBox1;
      case Field::Source:
        return form->Memo2;
      case Field::Transaction:
        return form->MaskEdit2;
      case Field::Command:
        return form->MaskEdit3;
      case Field::Extension:
        return form->MaskEdit4;
    }
    return nullptr;
  }

  // The ASSERTs return from this method alone, so after a failure the calling test still goes on
  // to press its keys.
  void TabInto(Field f) {
    // The mouse reason keeps this step from counting as entry by Tab. The field under test must be
    // the one that gets the real Tab key, because that is what selects its text.
    Before(f)->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(Focused(), Before(f));
    QTest::keyClick(Focused(), Qt::Key_Tab);
    ASSERT_EQ(Focused(), Edit(f));
  }

  // Looks the name up in a fixed list of keys with their modifiers; Cut, Paste and Undo are the
  // Ctrl shortcuts. The names are case-sensitive and written without braces.
  static void PressKey(QWidget* w, const std::string& name) {
    struct Named {
      const char* name;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    };
    static const Named keys[] = {
        {"Home", Qt::Key_Home, Qt::NoModifier},        {"Right", Qt::Key_Right, Qt::NoModifier},
        {"ShiftRight", Qt::Key_Right, Qt::ShiftModifier}, {"Backspace", Qt::Key_Backspace, Qt::NoModifier},
        {"Delete", Qt::Key_Delete, Qt::NoModifier},    {"Cut", Qt::Key_X, Qt::ControlModifier},
        {"Paste", Qt::Key_V, Qt::ControlModifier},     {"Undo", Qt::Key_Z, Qt::ControlModifier},
    };
    for (const Named& k : keys) {
      if (name == k.name) {
        QTest::keyClick(w, k.key, k.modifiers);
        return;
      }
    }
    // A misspelled name in a row fails the test here, instead of passing as a key that did
    // nothing.
    FAIL() << "no key named " << name;
  }

  // Walks the script once. For "{Home}3" the brace at 0 finds its end at 5, characters 1 to 4 give
  // "Home", and the loop goes on at 6 with the digit. Every '{' needs its '}', and a brace itself
  // can't be typed.
  static void Press(QWidget* w, const std::string& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (script[i] == '{') {
        const std::size_t end = script.find('}', i);
        PressKey(w, script.substr(i + 1, end - i - 1));
        // Leaves i on the closing brace, so the loop's own increment steps past it.
        i = end;
      } else {
        // Sends a single byte as a key, so scripts have to keep to ASCII.
        QTest::keyClick(w, script[i]);
      }
    }
  }
};

TEST_P(HeaderFieldTyping, GivesTextAndPreviews) {
  const TypingCase& c = GetParam();
  Start();
  QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
  TabInto(c.field);
  EXPECT_EQ(Edit(c.field)->selectedText(), Edit(c.field)->text()) << "entering by Tab selects the whole text";
  Press(Edit(c.field), c.keys);

  EXPECT_EQ(Edit(c.field)->text().toStdString(), c.text);
  // Same order as TypingCase::previews. All four are compared in each row, so a handler that
  // writes to another field's preview is caught as well.
  const QLabel* previews[] = {form->Label8, form->Label9, form->Label10, form->Label11};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(previews[i]->text().toStdString(), c.previews[i]) << "preview " << i;
  EXPECT_EQ(beeps, c.beeps);
  EXPECT_TRUE(applicationBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, HeaderFieldTyping, ::testing::ValuesIn(TypingCases),
                         [](const auto& p) { return std::string(p.param.what); });

using HeaderFieldEditing = WindowTest;

// Two Shift+Right steps from the start select "12" of "123". The cut takes these digits to the
// clipboard and leaves zeros in their positions, so the 3 stays in the third position.
TEST_F(HeaderFieldEditing, CutPutsTheSelectionOnTheClipboard) {
  Start();
  QTest::keyClicks(form->MaskEdit1, "123");
  QTest::keyClick(form->MaskEdit1, Qt::Key_Home);
  QTest::keyClick(form->MaskEdit1, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(form->MaskEdit1, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(form->MaskEdit1, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "12");
  EXPECT_EQ(form->MaskEdit1->text(), "003");
}

TEST_F(HeaderFieldEditing, ClickPlacesTheCaretWithoutSelecting) {
  Start();
  form->MaskEdit3->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(form->MaskEdit3, "456");
  // The focus has to leave the field first, so that the click below is what enters it again.
  form->MaskEdit1->setFocus(Qt::TabFocusReason);
  // Two pixels from the left edge is before the first digit, so the caret lands at position 0. Had
  // the click selected the text as Tab does, the 9 would give "900" and not "956".
  QTest::mouseClick(form->MaskEdit3, Qt::LeftButton, {}, QPoint(2, form->MaskEdit3->height() / 2));
  ASSERT_EQ(Focused(), form->MaskEdit3);
  EXPECT_FALSE(form->MaskEdit3->hasSelectedText());
  QTest::keyClick(form->MaskEdit3, '9');
  EXPECT_EQ(form->MaskEdit3->text(), "956") << "a digit overwrites the one under the caret";
}

TEST_F(HeaderFieldEditing, WrittenTextStandsAsWritten) {
  Start();
  // Text written by the program is not filled up with zeros: "1" stays one character long, unlike
  // a typed 1, which gives "100".
  form->WriteHeaderText(ui::HeaderField::Transaction, "1");
  EXPECT_EQ(form->MaskEdit3->text(), "1");
  // Editing it again brings the positions back only where the edit reaches.
  QTest::keyClick(form->MaskEdit3, Qt::Key_End);
  // At the end of "1" the digit goes into the second position and nothing is added behind it.
  // Replacing the whole selection further down does fill the width, which gives "700".
  QTest::keyClick(form->MaskEdit3, '4');
  EXPECT_EQ(form->MaskEdit3->text(), "14");
  form->MaskEdit3->selectAll();
  QTest::keyClick(form->MaskEdit3, '7');
  EXPECT_EQ(form->MaskEdit3->text(), "700");
}

TEST_F(HeaderFieldEditing, LimitWriteRunsTheHandlerNested) {
  Start();
  // 300 is above the limit, so the text is written a second time as "255". The preview must then
  // belong to the second text: an outer run that finished with its own value would leave the
  // caption for 300 there. The extension field repeats this with 70000 and 65535.
  form->WriteHeaderText(ui::HeaderField::Command, "300");
  EXPECT_EQ(form->MaskEdit4->text(), "255");
  EXPECT_EQ(form->Label10->text(), "$FF");
  form->WriteHeaderText(ui::HeaderField::Extension, "70000");
  EXPECT_EQ(form->MaskEdit5->text(), "65535");
  EXPECT_EQ(form->Label11->text(), "$FFFF");
}

TEST_F(HeaderFieldEditing, EnterInAFieldDoesNotSend) {
  Start();
  // Both the main and the keypad Enter are tried, as they are different key codes. Neither may add
  // a line to Memo2, open a device or beep.
  QTest::keyClick(form->MaskEdit1, Qt::Key_Return);
  QTest::keyClick(form->MaskEdit1, Qt::Key_Enter);
  EXPECT_TRUE(uitest::Lines(*form->Memo2).isEmpty());
  EXPECT_EQ(CallsOf(sim::Op::OpenByDescription), 0);
  EXPECT_EQ(beeps, 0);
}

}  // namespace
