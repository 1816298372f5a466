// The monitor box with real keys and mouse on the offscreen platform, beside
// a plain text edit set up as the monitor used to be: same font, place and
// wrapping. What the operator sees and does must be what that box gave.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <memory>
#include <string>

#include "tests/ui/MonitorTestLines.h"
#include "tests/ui/WindowFixture.h"
#include "ui/MonitorBox.h"
#include "ui/MonitorBoxAccessible.h"
#include "ui/WindowFonts.h"

namespace {

using uitest::Lines;

// Both boxes get this one rectangle, since their pictures can match only at equal size. It fits
// inside the 880 by 691 host: the right edge is at 857 and the bottom at 649.
const QRect MonitorPlace(8, 328, 849, 321);
// Ten bytes of three characters each, the blank after the last one included: 30 characters, or 31
// with the line break. The offsets in the accessibility test are counted from this.
const char* const SentLine = "A5 0A 01 02 00 03 00 00 94 82 ";
const char* const ReplyLine = "A5 0A 02 01 00 03 00 00 94 86 ";

// Three characters to a byte, so 245 bytes make a line of 735 characters, which wraps even at the
// full width.
std::string LongLine(int bytes) { return monitortest::HexLine(bytes); }

// Holds the box under test and the reference edit in one window. Append() feeds both, and the
// tests compare their pictures, lines and row counts. Some tests call SetUp() again in a loop to
// start with two new, empty boxes.
class MonitorBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before the first widget is made.
    uitest::Application();
    // On a repeated SetUp() this assignment deletes the previous window with its children, so box,
    // plain and elsewhere are stale until they are set again below.
    host = std::make_unique<QWidget>();
    host->resize(880, 691);
    // Something else holds the focus, so neither box draws a caret.
    elsewhere = new QPushButton(QStringLiteral("elsewhere"), host.get());
    elsewhere->setGeometry(8, 8, 100, 30);
    box = new ui::MonitorBox(host.get());
    box->setFont(ui::WindowFont(ui::MonitorFontPixels, true));
    box->setGeometry(MonitorPlace);
    plain = new QPlainTextEdit(host.get());
    plain->setFont(ui::WindowFont(ui::MonitorFontPixels, true));
    plain->setGeometry(MonitorPlace);
    plain->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With both bars off, no width is lost to them and the text wraps at the full viewport. The
    // vertical bar object still works, and Append() scrolls with it.
    plain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain->document()->setUndoRedoEnabled(false);
    // The two boxes lie on top of each other. The reference goes to the back, so that a grab of
    // the screen shows the monitor box.
    plain->lower();
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    elsewhere->setFocus();
  }

  // The host owns its children, so this deletes both boxes and the button too.
  void TearDown() override { host.reset(); }

  // Appends to both the way the window did and does.
  void Append(const std::string& line) {
    // AppendLine() has to bring the view to the end by itself, while the plain edit is scrolled
    // there by hand below. The pictures agree only if both end up there.
    box->AppendLine(line);
    plain->appendPlainText(QString::fromStdString(line));
    QScrollBar* bar = plain->verticalScrollBar();
    bar->setValue(bar->maximum());
  }

  // Renders the widget anew, whatever is on the screen. Pending events run first so that
  // outstanding layout and scrolling are done, and the common pixel format lets the images be
  // compared directly.
  QImage Picture(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Needs a position that is in view: CharacterRect() is empty for a character scrolled out, and
  // its center would point nowhere useful.
  QPoint CenterOf(ui::MonitorPosition p) const { return box->CharacterRect(p).center(); }

  // The two pixels to the left keep the press in the left half of the character, so the caret goes
  // before it: Click({0, 3}) gives column 3 and not 4.
  void Click(ui::MonitorPosition p, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(box->viewport(), Qt::LeftButton, modifiers, CenterOf(p) - QPoint(2, 0));
  }

  // Rows a plain text edit of the box's width gives each line.
  std::vector<int> PlainRows() const {
    std::vector<int> rows;
    // One text block is one appended line, so entry i is the row count of line i and can be held
    // against CachedRows(i).
    for (QTextBlock b = plain->document()->firstBlock(); b.isValid(); b = b.next()) {
      rows.push_back(b.layout()->lineCount());
    }
    return rows;
  }

  std::unique_ptr<QWidget> host;
  QPushButton* elsewhere = nullptr;
  ui::MonitorBox* box = nullptr;
  QPlainTextEdit* plain = nullptr;
};

// The pictures must be the same pixels: margins, rows, wrapping, the end in view.
TEST_F(MonitorBoxTest, LooksAsThePlainTextEditDid) {
  struct Case {
    const char* name;
    int sends;
    int dataBytes;
  };
  // A send adds two lines, so 150 sends make the 300 lines of the last case. That text is taller
  // than the box and shows whether both views stand at the end.
  const Case cases[] = {{"empty", 0, 0}, {"two Sends", 2, 0}, {"long frames wrap", 3, 245}, {"300 lines", 150, 3}};
  for (const Case& c : cases) {
    // Each case starts with new boxes; otherwise the lines of the previous case would still be in
    // them.
    SetUp();
    for (int i = 0; i < c.sends; ++i) {
      // The ten bytes added are the length of a frame without data, as in SentLine. With 245 data
      // bytes the line has 255 bytes, or 765 characters.
      Append(c.dataBytes > 0 ? LongLine(c.dataBytes + 10) : SentLine);
      Append(ReplyLine);
    }
    EXPECT_EQ(Picture(box), Picture(plain)) << c.name;
    EXPECT_EQ(Lines(*box), Lines(*plain)) << c.name;
  }
  // A selection across lines, its line breaks included.
  SetUp();
  for (const char* line : {SentLine, ReplyLine, SentLine, ReplyLine}) Append(line);
  box->SetSelection({0, 3}, {2, 5});
  QTextCursor selection(plain->document());
  selection.setPosition(3);
  selection.setPosition(plain->document()->findBlockByNumber(2).position() + 5, QTextCursor::KeepAnchor);
  plain->setTextCursor(selection);
  EXPECT_EQ(Picture(box), Picture(plain)) << "selection";
}

// Sends one by one with the event loop run after each, as in the program: the
// box scrolls what it has drawn and paints only what is new. On screen that
// must be the picture a full repaint gives.
TEST_F(MonitorBoxTest, ScrolledPaintingMatchesAFullRepaint) {
  // With the focus the box draws its caret too, so a caret left behind in scrolled rows would show
  // up in the comparison.
  box->setFocus();
  QScreen* screen = host->screen();
  // Takes the pixels the window already has on the screen, without asking for a new paint.
  // Picture() would hide a scrolling mistake, because grab() draws everything again.
  const auto onScreen = [&] {
    QApplication::processEvents();
    const QPoint corner = box->mapTo(host.get(), QPoint(0, 0));
    return screen->grabWindow(host->winId(), corner.x(), corner.y(), box->width(), box->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  for (int send = 0; send < 40; ++send) {
    // Sends 3, 10, 17 and so on are 600 characters long and wrap, so the distance to scroll
    // differs from one append to the next.
    Append(send % 7 == 3 ? LongLine(200) : SentLine);
    Append(ReplyLine);
    // Without this, the appends would be gathered into one paint at the end and the scrolling
    // would hardly be tested.
    QApplication::processEvents();
    if (send == 20) box->SetSelection({30, 3}, {34, 2});
  }
  EXPECT_EQ(onScreen(), Picture(box));
  // Scrolls again after the full repaint, to check that appending goes on correctly from there.
  for (int send = 0; send < 3; ++send) {
    Append(SentLine);
    QApplication::processEvents();
  }
  EXPECT_EQ(onScreen(), Picture(box));
}

// Hex lines that fit in a row are drawn from the glyphs of their characters,
// without a layout: at every width they must be the pixels and the row counts
// the plain text edit gives, digits-only lines, odd spacing and lines right at
// the width included.
TEST_F(MonitorBoxTest, HexLinesLookAsThePlainTextEditAtAnyWidth) {
  EXPECT_TRUE(box->DrawsPlainRows()) << "the monitor font takes the fast rows";
  // A fixed seed gives the same widths and lines on each run, so a failing round can be repeated.
  QRandomGenerator random(11);
  for (int round = 0; round < 60; ++round) {
    SetUp();
    // The upper bound of bounded() is exclusive, so the added 1 lets the full width of 849 come
    // up. Round 0 takes the full width in any case.
    const int width = round == 0 ? MonitorPlace.width() : random.bounded(60, MonitorPlace.width() + 1);
    box->resize(width, MonitorPlace.height());
    plain->resize(width, MonitorPlace.height());
    // Fewer rows than the box shows: the whole text stays in view.
    for (int rows = 0; rows < 18;) {
      Append(monitortest::RandomHexLine(random, width).toStdString());
      // Counts the rows of the line just added, not lines, because a narrow box may wrap a line
      // into several rows.
      rows += PlainRows().back();
    }
    EXPECT_EQ(Picture(box), Picture(plain)) << "width " << width;
    const std::vector<int> expected = PlainRows();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(box->Text().CachedRows(static_cast<qint64>(i)), expected[i]) << "line " << i << " width " << width;
    }
  }
}

TEST_F(MonitorBoxTest, AppendsWrapAtTheBoxWidthAndAResizeRewraps) {
  // Index 1 has to stay the 245-byte frame, as the check for wrapping below looks there. The empty
  // line is included because it still takes a row of its own.
  const std::string lines[] = {SentLine, LongLine(245), LongLine(40), "", LongLine(120)};
  for (const std::string& line : lines) Append(line);
  EXPECT_EQ(Lines(*box), Lines(*plain));
  std::vector<int> rows;
  QTextLayout probe;
  // Goes back to 849 at the end, so that rows kept from the narrow widths would be noticed.
  for (const int width : {849, 300, 97, 849}) {
    box->resize(width, MonitorPlace.height());
    plain->resize(width, MonitorPlace.height());
    EXPECT_EQ(Picture(box), Picture(plain)) << "width " << width;
    const std::vector<int> expected = PlainRows();
    EXPECT_GT(expected[1], 1) << "the long frame wraps";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(box->Text().CachedRows(static_cast<qint64>(i)), expected[i]) << "line " << i << " width " << width;
    }
  }
}

TEST_F(MonitorBoxTest, CaretAtTheEndFollowsNewLinesAndTheViewShowsThem) {
  box->setFocus();
  Append(SentLine);
  EXPECT_EQ(box->Caret(), box->Text().End()) << "a caret at the end moves on with the text";
  // Enough lines to overflow the box, which the scroll bar's range confirms below.
  for (int i = 0; i < 300; ++i) Append(i % 2 ? SentLine : ReplyLine);
  EXPECT_EQ(box->Caret(), box->Text().End());
  const QScrollBar* bar = box->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(box->CharacterRect(box->Text().End()).isEmpty()) << "the last line is in view";
  // The first line has been scrolled out, and a position out of view answers with an empty
  // rectangle.
  EXPECT_TRUE(box->CharacterRect({0, 0}).isEmpty());

  // A caret the operator put elsewhere stays on its text; the view still goes to the end.
  Click({box->Text().LineCount() - 3, 6});
  const ui::MonitorPosition placed = box->Caret();
  EXPECT_EQ(placed, (ui::MonitorPosition{box->Text().LineCount() - 3, 6}));
  Append(SentLine);
  EXPECT_EQ(box->Caret(), placed);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(box->CharacterRect(box->Text().End()).isEmpty());
}

TEST_F(MonitorBoxTest, SelectsWithMouseAndKeysAndCopiesPlainText) {
  Append(SentLine);
  Append(ReplyLine);
  Append(SentLine);
  box->setFocus();

  // Press on line 0 column 3, drag to line 1 column 5.
  QTest::mousePress(box->viewport(), Qt::LeftButton, {}, CenterOf({0, 3}) - QPoint(2, 0));
  QTest::mouseMove(box->viewport(), CenterOf({1, 5}) - QPoint(2, 0));
  QTest::mouseRelease(box->viewport(), Qt::LeftButton, {}, CenterOf({1, 5}) - QPoint(2, 0));
  EXPECT_EQ(box->SelectedText(), QStringLiteral("0A 01 02 00 03 00 00 94 82 \nA5 0A"));
  QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("0A 01 02 00 03 00 00 94 82 \nA5 0A"));

  // Shift+click extends; Shift+arrows move the free end.
  Click({2, 2}, Qt::ShiftModifier);
  EXPECT_EQ(box->Anchor(), (ui::MonitorPosition{0, 3}));
  EXPECT_EQ(box->Caret(), (ui::MonitorPosition{2, 2}));
  // Home without Shift drops the selection and sets anchor and caret to {2, 0}, from where the
  // next keys select again.
  QTest::keyClick(box, Qt::Key_Home);
  QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "A5");
  QTest::keyClick(box, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), " 0A 02 01 00 03 00 00 94 86 \n");
  QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "\n");

  QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, CenterOf({1, 4}));
  EXPECT_EQ(box->SelectedText(), "0A") << "a double click takes the word";

  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(),
            QString::fromLatin1(SentLine) + "\n" + ReplyLine + "\n" + SentLine);
}

TEST_F(MonitorBoxTest, TypesDeletesPastesAndClears) {
  Append(SentLine);
  Append(ReplyLine);
  box->setFocus();
  Click({0, 3});
  // From "A5 |0A": "xy" goes in at the caret, Backspace takes the y, Delete takes the 0, and
  // Return splits the line into "A5 x" and "A 01 ...". The Cyrillic word then goes in front of
  // that A.
  QTest::keyClicks(box, "xy");
  QTest::keyClick(box, Qt::Key_Backspace);
  QTest::keyClick(box, Qt::Key_Delete);
  QTest::keyClick(box, Qt::Key_Return);
  uitest::TypeText(box, QStringLiteral("Заметка "));
  EXPECT_EQ(Lines(*box), (QStringList{"A5 x", "Заметка A 01 02 00 03 00 00 94 82 ", ReplyLine}));

  QApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\n"));
  QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Lines(*box), (QStringList{"A5 x", "Заметка one", "two", "A 01 02 00 03 00 00 94 82 ", ReplyLine}));
  EXPECT_EQ(box->Caret(), (ui::MonitorPosition{3, 0}));

  // Selects to the end of the line without its break, so the cut leaves an empty line and does not
  // join the next one.
  QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "A 01 02 00 03 00 00 94 82 ");
  EXPECT_EQ(Lines(*box), (QStringList{"A5 x", "Заметка one", "two", "", ReplyLine}));

  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_TRUE(Lines(*box).isEmpty());
  EXPECT_TRUE(box->toPlainText().isEmpty());
  Append(SentLine);
  EXPECT_EQ(Lines(*box), QStringList{SentLine}) << "the cleared box takes the next line as its first";
  box->Clear();
  EXPECT_TRUE(box->Text().IsEmpty());
  EXPECT_EQ(box->Caret(), (ui::MonitorPosition{}));
}

TEST_F(MonitorBoxTest, AnEditInTheMiddleThenMoreAppends) {
  for (int i = 0; i < 40; ++i) Append(i % 2 ? ReplyLine : SentLine);
  box->setFocus();
  box->verticalScrollBar()->setValue(10);
  Click({12, 0});
  uitest::TypeText(box, QStringLiteral("проверка "));
  QTest::keyClick(box, Qt::Key_Return);
  const ui::MonitorPosition edited = box->Caret();
  EXPECT_EQ(edited, (ui::MonitorPosition{13, 0}));
  for (int i = 0; i < 5; ++i) Append(ReplyLine);

  QStringList expected;
  for (int i = 0; i < 40; ++i) expected << (i % 2 ? ReplyLine : SentLine);
  expected.insert(12, QStringLiteral("проверка "));
  for (int i = 0; i < 5; ++i) expected << ReplyLine;
  EXPECT_EQ(Lines(*box), expected);
  EXPECT_EQ(box->Caret(), edited) << "the caret stays at the edit";
  EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum()) << "the view follows the end";
}

TEST_F(MonitorBoxTest, AccessibleTextCaretAndSelectionAreTheLines) {
  for (int i = 0; i < 6; ++i) Append(i % 2 ? ReplyLine : SentLine);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().editable);
  EXPECT_TRUE(accessible->state().multiLine);
  EXPECT_EQ(accessible->text(QAccessible::Value), Lines(*box).join(u'\n'));

  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  // The plain edit's text is the reference for the offsets, with each line break counted as one
  // character: 6 * 30 + 5 = 185.
  const QString whole = plain->toPlainText();
  EXPECT_EQ(text->characterCount(), whole.size());
  EXPECT_EQ(text->text(0, text->characterCount()), whole);
  // text() takes a start and an end, mid() a start and a length, so 35 to 70 becomes 35
  // characters.
  EXPECT_EQ(text->text(35, 70), whole.mid(35, 35));
  int start = 0;
  int end = 0;
  EXPECT_EQ(text->textAtOffset(40, QAccessible::LineBoundary, &start, &end), QString(ReplyLine) + "\n");
  EXPECT_EQ(start, 31);
  EXPECT_EQ(text->textAtOffset(40, QAccessible::WordBoundary, &start, &end), "01");

  box->setFocus();
  Click({1, 3});
  EXPECT_EQ(text->cursorPosition(), 31 + 3);
  QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_Right, Qt::ShiftModifier);
  ASSERT_EQ(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(34, 36));

  text->setCursorPosition(62);
  EXPECT_EQ(box->Caret(), (ui::MonitorPosition{2, 0}));
  text->setSelection(0, 0, 5);
  EXPECT_EQ(box->SelectedText(), "A5 0A");
  // The rectangle and the point use the same coordinates, so the center of a character must lead
  // back to its offset.
  const QRect first = text->characterRect(0);
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(text->offsetAtPoint(first.center()), 0);

  QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
  ASSERT_NE(editable, nullptr);
  // The offsets of the delete count the inserted text: after "> " the range from 2 up to 5 is "A5
  // ", which leaves "> 0A ...".
  editable->insertText(0, QStringLiteral("> "));
  editable->deleteText(2, 5);
  EXPECT_EQ(box->Text().Line(0), "> 0A 01 02 00 03 00 00 94 82 ");
  EXPECT_EQ(accessible->text(QAccessible::Value), Lines(*box).join(u'\n'));
}

TEST_F(MonitorBoxTest, ContextMenuIsThePlainTextEditsWithTheWindowsActionsFirst) {
  Append(SentLine);
  auto* exchanges = new QAction(QStringLiteral("Обмены…"), host.get());
  auto* script = new QAction(QStringLiteral("Сценарий…"), host.get());
  // Deleted after it was handed over, to check that the box drops an action that no longer exists
  // and does not list it.
  auto* gone = new QAction(QStringLiteral("gone"), host.get());
  box->SetLeadingActions({exchanges, gone, script});
  delete gone;

  std::unique_ptr<QMenu> menu(box->CreateContextMenu());
  QStringList names;
  QStringList enabled;
  for (QAction* a : menu->actions()) {
    // The standard entries are compared by object name, which does not depend on their caption.
    // The window's own actions have no object name and are compared by their text.
    names << (a->isSeparator() ? QStringLiteral("|") : a->objectName().isEmpty() ? a->text() : a->objectName());
    if (a->isEnabled() && !a->isSeparator()) enabled << names.back();
  }
  EXPECT_EQ(names, (QStringList{"Обмены…", "Сценарий…", "|", "edit-undo", "edit-redo", "|", "edit-cut", "edit-copy",
                                "edit-paste", "edit-delete", "|", "select-all"}));
  QApplication::clipboard()->clear();
  // The caller owns the returned menu. It is made again because which entries are enabled depends
  // on the selection and clipboard at that moment.
  menu.reset(box->CreateContextMenu());
  enabled.clear();
  for (QAction* a : menu->actions()) {
    if (a->isEnabled() && !a->isSeparator()) enabled << (a->objectName().isEmpty() ? a->text() : a->objectName());
  }
  EXPECT_EQ(enabled, (QStringList{"Обмены…", "Сценарий…", "select-all"})) << "nothing selected, nothing to paste";

  menu->findChild<QAction*>(QStringLiteral("select-all"))->trigger();
  EXPECT_EQ(box->SelectedText(), SentLine);
  // Needs a new menu once more: the one above was made while nothing was selected, with copy and
  // delete disabled.
  menu.reset(box->CreateContextMenu());
  menu->findChild<QAction*>(QStringLiteral("edit-copy"))->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), SentLine);
  menu->findChild<QAction*>(QStringLiteral("edit-delete"))->trigger();
  EXPECT_TRUE(box->Text().IsEmpty());
}

}  // namespace
