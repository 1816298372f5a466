// The monitor's caret, selection and clipboard on their own: a text, its
// layout in the monitor's font and width, and the control, with no widget.
// Moves, deletes, appends and what the control tells its view, in order.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QStringList>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "tests/ui/MonitorTestLines.h"
#include "ui/MonitorControl.h"
#include "ui/MonitorLayout.h"
#include "ui/MonitorText.h"
#include "ui/WindowFonts.h"

namespace {

using Move = ui::MonitorControl::Move;
using ui::MonitorPosition;

constexpr int WindowWidth = 841;

// 245 bytes of three characters make 735 characters. The tables below hold the end of the text as
// {4, 735}, so they change with this number.
std::string LongLine() { return monitortest::HexLine(245); }

// 0 "A5 0A 01 02 ", 1 "Заметка one_two", 2 "", 3 "a" U+1F600 "b", 4 a frame that wraps.
struct Monitor {
  Monitor() {
    testsupport::TheApplication<QApplication>("ui_monitor_tests");
    // The layout gets its font and width before the first line arrives, so the lines are laid out
    // for the width under test.
    layout.Reset(ui::WindowFont(ui::MonitorFontPixels, true), WindowWidth);
    // U+1F600 in UTF-8, as the window's lines are read.
    const std::string beyondTheFirstPlane = std::string("a\xF0\x9F\x98\x80") + "b";
    for (const std::string& line : {std::string("A5 0A 01 02 "), std::string("Заметка one_two"), std::string(),
                                    beyondTheFirstPlane, LongLine()}) {
      control.Append(line);
    }
    // The caret moves along with appended text, so it has to be brought back to 0:0, where the
    // tests expect it.
    control.SetCaret({});
  }

  QStringList Lines() const {
    QStringList lines;
    for (qint64 i = 0; i < text.LineCount(); ++i) lines << text.Line(i);
    return lines;
  }

  // Every signal as a word, the edit signals with their positions.
  void Record() {
    // Call Record() after a test has prepared its text and selection; signals sent before that are
    // not in the list.
    const auto at = [](MonitorPosition p) { return QStringLiteral("%1:%2").arg(p.line).arg(p.column); };
    // The slots run while the signal is being sent, so the text they read is its state at that
    // moment. Line breaks are written as "|" to keep an entry on one line.
    QObject::connect(&control, &ui::MonitorControl::Replacing, [this, at](MonitorPosition from, MonitorPosition to) {
      // The text to go is still there.
      heard << "Replacing " + at(from) + "-" + at(to) + " " + text.Text(from, to, u"|");
    });
    QObject::connect(&control, &ui::MonitorControl::Replaced, [this, at](MonitorPosition from, MonitorPosition end) {
      heard << "Replaced " + at(from) + "-" + at(end) + " " + text.Text(from, end, u"|");
    });
    QObject::connect(&control, &ui::MonitorControl::LineAppended,
                     [this, at](MonitorPosition from, MonitorPosition end) {
                       heard << "LineAppended " + at(from) + "-" + at(end);
                     });
    QObject::connect(&control, &ui::MonitorControl::CaretMoved, [this](bool selectionMoved) {
      heard << (selectionMoved ? "CaretMoved selection" : "CaretMoved");
    });
    QObject::connect(&control, &ui::MonitorControl::VisibilityRequested, [this] { heard << "VisibilityRequested"; });
    QObject::connect(&control, &ui::MonitorControl::textChanged, [this] { heard << "textChanged"; });
    QObject::connect(&control, &ui::MonitorControl::selectionChanged, [this] { heard << "selectionChanged"; });
    QObject::connect(&control, &ui::MonitorControl::cursorPositionChanged,
                     [this] { heard << "cursorPositionChanged"; });
  }

  // The order matters: the layout refers to the text, and the control to both, so they have to be
  // constructed after what they use and destroyed before it.
  ui::MonitorText text;
  ui::MonitorLayout layout{text};
  ui::MonitorControl control{text, layout};
  QStringList heard;
};

std::string Name(MonitorPosition p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

TEST(MonitorControl, MovesByCharactersWordsAndLines) {
  Monitor m;
  // Read from the text here, while other tests write the same place as {4, 735}.
  const MonitorPosition end{4, m.text.LineLength(4)};
  struct Case {
    MonitorPosition from;
    Move move;
    MonitorPosition to;
  };
  // A step at the end of a line goes to the start of the next, and at either end of the text it
  // stays put. PreviousWord from a line's start stops at the end of the line above: {1, 0} gives
  // {0, 12}, not the word before it. PreviousRow on the first row goes to the start of the text,
  // and NextRow on the last row to its end.
  const Case cases[] = {
      {{0, 0}, Move::NextChar, {0, 1}},
      {{0, 12}, Move::NextChar, {1, 0}},
      {{1, 0}, Move::PreviousChar, {0, 12}},
      {{0, 0}, Move::PreviousChar, {0, 0}},
      {end, Move::NextChar, end},
      // A character outside the first plane is two UTF-16 units and one step.
      {{3, 1}, Move::NextChar, {3, 3}},
      {{3, 3}, Move::PreviousChar, {3, 1}},
      {{0, 0}, Move::NextWord, {0, 3}},
      {{0, 4}, Move::NextWord, {0, 6}},
      {{0, 12}, Move::NextWord, {1, 0}},
      {{0, 5}, Move::PreviousWord, {0, 3}},
      {{1, 0}, Move::PreviousWord, {0, 12}},
      // An underscore is part of a word.
      {{1, 8}, Move::NextWord, {1, 15}},
      {{1, 15}, Move::PreviousWord, {1, 8}},
      {{2, 0}, Move::PreviousWord, {1, 15}},
      {{3, 2}, Move::DocumentStart, {0, 0}},
      {{0, 2}, Move::DocumentEnd, end},
      {{0, 3}, Move::RowStart, {0, 0}},
      {{0, 3}, Move::RowEnd, {0, 12}},
      {{0, 3}, Move::PreviousRow, {0, 0}},
      {end, Move::NextRow, end},
  };
  // Moved() is given its starting place, so one Monitor serves the whole table.
  for (const Case& c : cases) {
    EXPECT_EQ(m.control.Moved(c.from, c.move), c.to) << Name(c.from) << " move " << static_cast<int>(c.move);
  }

  // A wrapped row ends before the space it was broken at, and the next one starts after it.
  ASSERT_GT(m.layout.Rows(4), 2);
  const MonitorPosition firstRowEnd = m.control.Moved({4, 0}, Move::RowEnd);
  EXPECT_EQ(m.layout.RowOf(firstRowEnd), 0);
  EXPECT_EQ(m.text.Line(4)[firstRowEnd.column], u' ');
  // Two columns past the space is inside the second row, and its start must be one past the space.
  // The space itself still belongs to the first row.
  const MonitorPosition secondRowStart = m.control.Moved({4, firstRowEnd.column + 2}, Move::RowStart);
  EXPECT_EQ(secondRowStart, (MonitorPosition{4, firstRowEnd.column + 1}));
  EXPECT_EQ(m.layout.RowOf(secondRowStart), 1);
  EXPECT_EQ(m.control.Moved({4, firstRowEnd.column + 2}, Move::PreviousRow).line, 4);
}

TEST(MonitorControl, UpAndDownKeepTheColumnsX) {
  Monitor m;
  m.control.SetCaret({0, 5});
  // Down through the short and the empty line, then back up.
  const Move path[] = {Move::NextRow, Move::NextRow, Move::NextRow, Move::PreviousRow, Move::PreviousRow,
                       Move::PreviousRow};
  std::vector<qint64> lines;
  for (const Move move : path) {
    m.control.MoveCaret(move, false);
    lines.push_back(m.control.Caret().line);
  }
  EXPECT_EQ(lines, (std::vector<qint64>{1, 2, 3, 2, 1, 0}));
  EXPECT_EQ(m.control.Caret(), (MonitorPosition{0, 5}));

  // A click and a move along the line forget the x.
  m.control.Click({1, 15}, false);
  m.control.MoveCaret(Move::NextRow, false);
  EXPECT_EQ(m.control.Caret(), (MonitorPosition{2, 0}));
  // NextChar leads from {2, 0} to {3, 0} and sets a new x at the left edge. With the x of the
  // click still in use, the two moves up would end at {1, 15} and not {1, 0}.
  m.control.MoveCaret(Move::NextChar, false);
  m.control.MoveCaret(Move::PreviousRow, false);
  m.control.MoveCaret(Move::PreviousRow, false);
  EXPECT_EQ(m.control.Caret(), (MonitorPosition{1, 0}));
}

TEST(MonitorControl, ArrowsLeaveOrExtendASelection) {
  struct Case {
    MonitorPosition anchor;
    MonitorPosition caret;
    Move move;
    bool select;
    MonitorPosition newAnchor;
    MonitorPosition newCaret;
  };
  // Without Shift, NextChar goes to the right end of the selection and PreviousChar to the left
  // one, whichever of them the caret is at, and neither steps further. NextWord does move on from
  // the caret, from column 6 to 9. With Shift the anchor stays and the caret moves by one step.
  const Case cases[] = {
      {{0, 2}, {0, 6}, Move::NextChar, false, {0, 6}, {0, 6}},
      {{0, 2}, {0, 6}, Move::PreviousChar, false, {0, 2}, {0, 2}},
      {{0, 6}, {0, 2}, Move::NextChar, false, {0, 6}, {0, 6}},
      {{0, 6}, {0, 2}, Move::PreviousChar, false, {0, 2}, {0, 2}},
      {{0, 2}, {0, 6}, Move::NextChar, true, {0, 2}, {0, 7}},
      {{0, 2}, {0, 6}, Move::NextWord, false, {0, 9}, {0, 9}},
      {{0, 2}, {0, 6}, Move::DocumentEnd, true, {0, 2}, {4, 735}},
  };
  for (const Case& c : cases) {
    // The moves change the control, so each row gets a new one.
    Monitor m;
    m.control.SetSelection(c.anchor, c.caret);
    m.control.MoveCaret(c.move, c.select);
    EXPECT_EQ(m.control.Anchor(), c.newAnchor) << Name(c.anchor) << "-" << Name(c.caret);
    EXPECT_EQ(m.control.Caret(), c.newCaret) << Name(c.anchor) << "-" << Name(c.caret);
  }
}

TEST(MonitorControl, DeletesTheSelectionOrToWhereTheMoveGoes) {
  struct Case {
    MonitorPosition anchor;
    MonitorPosition caret;
    Move move;
    // Number of the line to compare, counted after the delete, when joined lines have already
    // moved up.
    qint64 line;
    const char* text;
    MonitorPosition after;
  };
  const Case cases[] = {
      // Backspace at a line's start and Delete at its end join the lines.
      {{1, 0}, {1, 0}, Move::PreviousChar, 0, "A5 0A 01 02 Заметка one_two", {0, 12}},
      {{0, 12}, {0, 12}, Move::NextChar, 0, "A5 0A 01 02 Заметка one_two", {0, 12}},
      {{3, 3}, {3, 3}, Move::PreviousChar, 3, "ab", {3, 1}},
      {{1, 8}, {1, 8}, Move::NextWord, 1, "Заметка ", {1, 8}},
      {{1, 8}, {1, 8}, Move::PreviousWord, 1, "one_two", {1, 0}},
      {{0, 0}, {0, 0}, Move::PreviousChar, 0, "A5 0A 01 02 ", {0, 0}},
      // A selection goes alone, whatever the move.
      {{0, 0}, {0, 3}, Move::PreviousChar, 0, "0A 01 02 ", {0, 0}},
      {{1, 2}, {0, 9}, Move::NextWord, 0, "A5 0A 01 метка one_two", {0, 9}},
  };
  for (const Case& c : cases) {
    Monitor m;
    m.control.SetSelection(c.anchor, c.caret);
    m.control.Delete(c.move);
    EXPECT_EQ(m.text.Line(c.line), QString::fromUtf8(c.text)) << Name(c.anchor) << "-" << Name(c.caret);
    EXPECT_EQ(m.control.Caret(), c.after) << Name(c.anchor) << "-" << Name(c.caret);
    EXPECT_FALSE(m.control.HasSelection());
  }
}

TEST(MonitorControl, AppendsMoveOnlyWhatWasAtTheEnd) {
  struct Case {
    const char* name;
    bool empty;
    MonitorPosition anchor;
    MonitorPosition caret;
    ui::MonitorControl::Appended appended;
    MonitorPosition newAnchor;
    MonitorPosition newCaret;
    QStringList heard;
  };
  const MonitorPosition end{4, 735};
  const MonitorPosition newEnd{5, 2};
  const Case cases[] = {
      {"empty box", true, {}, {}, {0, true, true, true}, {0, 2}, {0, 2},
       {"LineAppended 0:0-0:2", "textChanged", "cursorPositionChanged"}},
      {"caret at the end", false, end, end, {4, true, true, false}, newEnd, newEnd,
       {"LineAppended 4:735-5:2", "textChanged", "cursorPositionChanged"}},
      {"caret elsewhere", false, {1, 2}, {1, 2}, {4, false, false, false}, {1, 2}, {1, 2},
       {"LineAppended 4:735-5:2", "textChanged"}},
      {"selection up to the end", false, {1, 2}, end, {4, true, false, false}, {1, 2}, newEnd,
       {"LineAppended 4:735-5:2", "textChanged", "cursorPositionChanged"}},
  };
  for (const Case& c : cases) {
    Monitor m;
    if (c.empty) m.control.Clear();
    // Makes sure the written-out end still fits the text. If the long line changed, the test stops
    // here and does not report misleading positions.
    ASSERT_EQ(m.text.End(), c.empty ? MonitorPosition{} : end);
    m.control.SetSelection(c.anchor, c.caret);
    // Starts listening only now, so the signals of the preparation above are left out.
    m.Record();
    const ui::MonitorControl::Appended appended = m.control.Append("A5");
    EXPECT_EQ(appended.previousLastLine, c.appended.previousLastLine) << c.name;
    EXPECT_EQ(appended.caretMoved, c.appended.caretMoved) << c.name;
    EXPECT_EQ(appended.anchorMoved, c.appended.anchorMoved) << c.name;
    EXPECT_EQ(appended.wasEmpty, c.appended.wasEmpty) << c.name;
    EXPECT_EQ(m.control.Anchor(), c.newAnchor) << c.name;
    EXPECT_EQ(m.control.Caret(), c.newCaret) << c.name;
    EXPECT_EQ(m.heard, c.heard) << c.name;
  }
}

// The view reads what goes before it goes and repaints once it is gone, so
// the order of the signals is part of the control's contract.
TEST(MonitorControl, TellsItsViewWhatChangedInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything and work on the
    // control they are given.
    void (*edit)(ui::MonitorControl&);
    QStringList heard;
  };
  // Replace() puts its ends in order: {1, 2} and {0, 3} are announced as 0:3-1:2, and the new text
  // "x\ny" ends at 1:1. Clearing sends no caret signal here, as the caret was already at 0:0. The
  // key move asks for the caret to be shown, while the click and selecting all do not.
  const Case cases[] = {
      {"replace", [](ui::MonitorControl& c) { c.Replace({1, 2}, {0, 3}, QStringLiteral("x\ny")); },
       {"Replacing 0:3-1:2 0A 01 02 |За", "Replaced 0:3-1:1 x|y", "textChanged", "CaretMoved",
        "cursorPositionChanged", "VisibilityRequested"}},
      {"nothing to replace", [](ui::MonitorControl& c) { c.Replace({1, 2}, {1, 2}, QString()); }, {}},
      {"clear", [](ui::MonitorControl& c) { c.Clear(); },
       {"Replacing 0:0-4:735 " + QString::fromUtf8("A5 0A 01 02 |Заметка one_two||a\xF0\x9F\x98\x80" "b|") +
            QString::fromStdString(LongLine()),
        "Replaced 0:0-0:0 ", "textChanged"}},
      {"select all", [](ui::MonitorControl& c) { c.SelectAll(); }, {"CaretMoved selection", "selectionChanged",
                                                                    "cursorPositionChanged"}},
      {"cut nothing", [](ui::MonitorControl& c) { c.Cut(); }, {}},
      {"click", [](ui::MonitorControl& c) { c.Click({0, 4}, false); }, {"CaretMoved", "cursorPositionChanged"}},
      {"click on the caret", [](ui::MonitorControl& c) { c.Click({0, 0}, false); }, {}},
      {"move", [](ui::MonitorControl& c) { c.MoveCaret(Move::NextChar, true); },
       {"CaretMoved selection", "selectionChanged", "cursorPositionChanged", "VisibilityRequested"}},
  };
  for (const Case& c : cases) {
    Monitor m;
    m.Record();
    c.edit(m.control);
    EXPECT_EQ(m.heard, c.heard) << c.name;
  }

  // A cleared box cleared again changes nothing.
  Monitor m;
  m.control.Clear();
  // Listens from the second Clear() on. It still sends its Replacing and Replaced pair, but no
  // textChanged, since the text stays empty.
  m.Record();
  m.control.Clear();
  EXPECT_EQ(m.heard, (QStringList{"Replacing 0:0-0:0 ", "Replaced 0:0-0:0 "}));
}

TEST(MonitorControl, CopiesCutsAndPastesPlainText) {
  Monitor m;
  QClipboard* clipboard = QGuiApplication::clipboard();
  // A known text to start with: the clipboard is shared by the whole application, and an unwanted
  // copy would overwrite this.
  clipboard->setText(QStringLiteral("before"));
  m.control.Copy();
  EXPECT_EQ(clipboard->text(), "before") << "nothing selected, nothing copied";

  m.control.SetSelection({0, 3}, {1, 2});
  m.control.Copy();
  EXPECT_EQ(clipboard->text(), QStringLiteral("0A 01 02 \nЗа"));
  m.control.Cut();
  EXPECT_EQ(m.text.Line(0), QStringLiteral("A5 метка one_two"));
  EXPECT_EQ(m.control.Caret(), (MonitorPosition{0, 3}));

  clipboard->setText(QStringLiteral("one\r\ntwo"));
  EXPECT_TRUE(m.control.CanPaste());
  // The caret is at {0, 3} after the cut. CR LF gives one break, so "two" lands in front of the
  // rest of the old line and the caret stops behind it, at {1, 3}.
  m.control.Paste();
  EXPECT_EQ(m.Lines().mid(0, 3), (QStringList{"A5 one", QStringLiteral("twoметка one_two"), ""}));
  EXPECT_EQ(m.control.Caret(), (MonitorPosition{1, 3}));

  clipboard->clear();
  EXPECT_FALSE(m.control.CanPaste());
  m.control.Paste();
  // Five lines again: the cut took one away and the first paste added one. The paste from the
  // cleared clipboard must change nothing.
  EXPECT_EQ(m.text.LineCount(), 5);
}

// Assistive technology and the mouse may name any place; the ends stay in the text.
TEST(MonitorControl, SelectionEndsStayInTheText) {
  struct Case {
    MonitorPosition asked;
    MonitorPosition kept;
  };
  const Case cases[] = {
      {{-1, -1}, {0, 0}}, {{0, 100}, {0, 12}}, {{2, 5}, {2, 0}}, {{100, 0}, {4, 0}}, {{100, 10000}, {4, 735}},
  };
  for (const Case& c : cases) {
    Monitor m;
    m.control.SetSelection(c.asked, c.asked);
    EXPECT_EQ(m.control.Caret(), c.kept) << Name(c.asked);
    EXPECT_EQ(m.control.Anchor(), c.kept) << Name(c.asked);
  }
}

TEST(MonitorControl, ADoubleClickTakesTheWord) {
  struct Case {
    MonitorPosition at;
    const char* word;
  };
  const Case cases[] = {{{0, 1}, "A5"}, {{0, 2}, "A5"}, {{1, 10}, "one_two"}, {{1, 3}, "Заметка"},
                        {{2, 0}, ""},   {{0, 12}, ""}};
  for (const Case& c : cases) {
    Monitor m;
    m.control.SelectWordAt(c.at);
    EXPECT_EQ(m.control.SelectedText(), QString::fromUtf8(c.word)) << Name(c.at);
  }
}

}  // namespace
