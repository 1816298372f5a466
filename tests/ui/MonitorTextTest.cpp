// The monitor's line store against a plain text document doing the same
// edits: the text, the line breaks and the character offsets must agree.

#include <gtest/gtest.h>

#include <QApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "ui/MonitorText.h"

namespace {

using ui::MonitorPosition;
using ui::MonitorText;

QString Whole(const MonitorText& text) { return text.Text({0, 0}, text.End(), u"\n"); }

TEST(MonitorText, AppendsAsAPlainTextBox) {
  MonitorText text;
  EXPECT_TRUE(text.IsEmpty());
  text.Append("");
  EXPECT_TRUE(text.IsEmpty()) << "an empty line into the empty box leaves it empty";
  text.Append("A5 0A ");
  text.Append("");
  text.Append("01\n02");
  text.Append("\xD0\x9C");  // UTF-8, as the window's lines are read
  EXPECT_EQ(text.LineCount(), 5);
  EXPECT_EQ(Whole(text), QStringLiteral("A5 0A \n\n01\n02\nМ"));
  text.Clear();
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text.StoredBytes(), 0);
}

TEST(MonitorText, LineBreaksOfEveryKindSplitLines) {
  struct Case {
    const char16_t* inserted;
    QStringList lines;
  };
  const Case cases[] = {
      {u"a\r\nb", {"xa", "by"}},
      {u"a\rb", {"xa", "by"}},
      {u"a\nb\n", {"xa", "b", "y"}},
      {u"a\u2029b", {"xa", "by"}},
      {u"\r\n\r\n", {"x", "", "y"}},
  };
  for (const Case& c : cases) {
    MonitorText text;
    text.Append("xy");
    const QString inserted = QString::fromUtf16(c.inserted);
    const MonitorPosition end = text.Insert({0, 1}, inserted);
    QStringList lines;
    for (qint64 i = 0; i < text.LineCount(); ++i) lines << text.Line(i);
    EXPECT_EQ(lines, c.lines) << inserted.toStdString();
    EXPECT_EQ(end, (MonitorPosition{text.LineCount() - 1, c.lines.back().size() - 1}));
  }
}

// Random edits on both, among appended hex lines: inserts of one-byte and
// other text with line breaks, removals across lines, appends in between.
TEST(MonitorText, RandomEditsMatchAPlainTextDocument) {
  testsupport::TheApplication<QApplication>("ui_monitor_tests");
  QRandomGenerator random(11);
  MonitorText text;
  QTextDocument document;
  const auto offsetPosition = [&](int offset) { return text.PositionAt(offset); };
  const QString pieces[] = {"A5 ", "0A\n", "Привет", "\n", "x\r\ny", "€ ", "", "FF FF \n\n"};
  for (int step = 0; step < 3000; ++step) {
    const int count = static_cast<int>(text.CharacterCount());
    ASSERT_EQ(count, document.characterCount() - 1) << "step " << step;
    const int op = random.bounded(4);
    if (op == 0) {
      const std::string line = "A5 0A " + std::to_string(step) + " ";
      const bool empty = document.isEmpty();
      text.Append(line);
      QTextCursor c(&document);
      c.movePosition(QTextCursor::End);
      if (!empty) c.insertBlock();
      c.insertText(QString::fromStdString(line));
    } else if (op == 1 || op == 2) {
      const int at = random.bounded(count + 1);
      const QString& piece = pieces[random.bounded(static_cast<int>(std::size(pieces)))];
      text.Insert(offsetPosition(at), piece);
      QTextCursor c(&document);
      c.setPosition(at);
      QString normalized = piece;
      normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      c.insertText(normalized);
    } else {
      const int from = random.bounded(count + 1);
      const int to = std::min(count, from + random.bounded(40));
      text.Remove(offsetPosition(to), offsetPosition(from));
      QTextCursor c(&document);
      c.setPosition(from);
      c.setPosition(to, QTextCursor::KeepAnchor);
      c.removeSelectedText();
    }
    ASSERT_EQ(Whole(text), document.toPlainText()) << "step " << step;
  }
  for (int offset = 0; offset <= text.CharacterCount(); offset += 7) {
    ASSERT_EQ(text.OffsetOf(text.PositionAt(offset)), offset);
  }
}

TEST(MonitorText, DroppedBytesAreGivenBackAndLongLinesKept) {
  MonitorText text;
  const std::string line(300, 'F');
  for (int i = 0; i < 60000; ++i) text.Append(line);
  qint64 written = text.StoredBytes();
  // Rewriting a line drops its old bytes; once most of the store is dropped
  // bytes, the live lines are copied together again.
  for (int pass = 0; pass < 2; ++pass) {
    for (qint64 i = 0; i < text.LineCount(); ++i) {
      text.Insert({i, i % 300}, u"E");
      written += text.LineLength(i);
    }
  }
  qint64 live = 0;
  for (qint64 i = 0; i < text.LineCount(); ++i) live += text.LineLength(i);
  EXPECT_LT(text.StoredBytes(), written * 7 / 10);
  EXPECT_LE(text.StoredBytes(), 2 * live + (qint64{16} << 20));
  EXPECT_EQ(text.Line(0), "EE" + QString(300, u'F'));
  EXPECT_EQ(text.Line(59999), QString(299, u'F') + "EEF");
  EXPECT_EQ(text.Line(301), "FEE" + QString(299, u'F'));

  const QString longLine(70000, u'A');
  text.Insert(text.End(), QString(u'\n' + longLine));
  EXPECT_EQ(text.Line(text.LineCount() - 1), longLine);
}

// The layout keeps each line's row count in the text. An edit must forget the
// counts of the lines it makes or changes, and only those: a stale count draws
// a line in the wrong number of rows.
TEST(MonitorText, EditsForgetTheRowCountsOfTheLinesTheyChange) {
  struct Case {
    const char* name;
    void (*edit)(MonitorText&);
    // Each line's count after it: the line it was (counted line + 1), or 0 for a changed line.
    std::vector<int> rows;
  };
  const Case cases[] = {
      {"typing in a line", [](MonitorText& t) { t.Insert({2, 1}, u"x"); }, {1, 2, 0, 4, 5}},
      {"a line break typed", [](MonitorText& t) { t.Insert({2, 1}, u"x\ny"); }, {1, 2, 0, 0, 4, 5}},
      {"a removal across lines", [](MonitorText& t) { t.Remove({3, 1}, {1, 2}); }, {1, 0, 5}},
      {"a removal in a line", [](MonitorText& t) { t.Remove({4, 0}, {4, 1}); }, {1, 2, 3, 4, 0}},
      {"an append", [](MonitorText& t) { t.Append("A5 0A "); }, {1, 2, 3, 4, 5, 0}},
  };
  for (const Case& c : cases) {
    MonitorText text;
    for (const char* line : {"L0", "L1", "L2", "L3", "L4"}) text.Append(line);
    for (qint64 i = 0; i < text.LineCount(); ++i) text.CacheRows(i, static_cast<int>(i) + 1);
    c.edit(text);
    std::vector<int> rows;
    for (qint64 i = 0; i < text.LineCount(); ++i) rows.push_back(text.CachedRows(i));
    EXPECT_EQ(rows, c.rows) << c.name;
  }

  // The empty box's one line takes the first append.
  MonitorText text;
  text.CacheRows(0, 1);
  text.Append(std::string(400, 'F'));
  EXPECT_EQ(text.CachedRows(0), 0);
}

}  // namespace
