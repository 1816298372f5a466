// The monitor's layout on its own, with no widget: a text, a font and a width.
// Row stepping over lines of known row counts, geometry from a row on top,
// and the glyph rows drawn without a text layout against that layout.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextLayout>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "tests/ui/MonitorTestLines.h"
#include "ui/MonitorLayout.h"
#include "ui/MonitorText.h"
#include "ui/WindowFonts.h"

namespace {

using monitortest::HexLine;
using ui::MonitorLayout;
using ui::MonitorPosition;
using ui::MonitorRow;
using ui::MonitorText;

// The monitor's text width in the window: its box less the frame and the margins.
constexpr int WindowWidth = 841;

QFont MonitorFont() { return ui::WindowFont(ui::MonitorFontPixels, true); }

class MonitorLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TheApplication<QApplication>("ui_monitor_tests"); }

  // Lines whose row counts are fixed in the text's row cache, so stepping is
  // tested apart from wrapping.
  void RowsOf(const std::vector<int>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) text.Append("x");
    layout.Reset(MonitorFont(), WindowWidth);
    for (std::size_t i = 0; i < rows.size(); ++i) text.CacheRows(static_cast<qint64>(i), rows[i]);
  }

  MonitorText text;
  MonitorLayout layout{text};
};

TEST_F(MonitorLayoutTest, StepsOverWrappedRows) {
  RowsOf({1, 3, 1, 2, 1});
  struct Case {
    MonitorRow from;
    qint64 rows;
    MonitorRow forward;
    MonitorRow back;
  };
  const Case cases[] = {
      {{0, 0}, 0, {0, 0}, {0, 0}},   {{0, 0}, 1, {1, 0}, {0, 0}},  {{0, 0}, 3, {1, 2}, {0, 0}},
      {{1, 1}, 2, {2, 0}, {0, 0}},   {{3, 1}, 2, {4, 0}, {2, 0}},  {{3, 0}, 4, {4, 0}, {1, 0}},
      {{1, 2}, 100, {4, 0}, {0, 0}}, {{4, 0}, 1, {4, 0}, {3, 1}},  {{2, 0}, 3, {4, 0}, {1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.Forward(c.from, c.rows), c.forward) << c.from.line << "/" << c.from.row << " +" << c.rows;
    EXPECT_EQ(layout.Back(c.from, c.rows), c.back) << c.from.line << "/" << c.from.row << " -" << c.rows;
  }

  struct Between {
    MonitorRow from;
    MonitorRow to;
    qint64 limit;
    qint64 rows;
  };
  const Between between[] = {
      {{0, 0}, {0, 0}, 10, 0}, {{0, 0}, {3, 1}, 10, 6}, {{1, 2}, {2, 0}, 10, 1},
      {{1, 1}, {1, 2}, 10, 1}, {{0, 0}, {4, 0}, 2, 3},  {{0, 0}, {4, 0}, 7, 7},
  };
  for (const Between& b : between) {
    EXPECT_EQ(layout.RowsBetween(b.from, b.to, b.limit), b.rows) << b.from.line << " to " << b.to.line;
  }

  // The row on top when the last row is at the bottom.
  EXPECT_EQ(layout.BottomTop(1), (MonitorRow{4, 0}));
  EXPECT_EQ(layout.BottomTop(3), (MonitorRow{3, 0}));
  EXPECT_EQ(layout.BottomTop(4), (MonitorRow{2, 0}));
  EXPECT_EQ(layout.BottomTop(100), (MonitorRow{0, 0}));
}

TEST_F(MonitorLayoutTest, LinesArePlacedFromTheRowOnTop) {
  RowsOf({1, 3, 1, 2, 1});
  const int h = layout.RowHeight();
  struct Case {
    MonitorRow top;
    int height;
    qint64 line;
    bool shown;
    qreal y;
  };
  const Case cases[] = {
      // The top margin shows only while the first row is on top.
      {{0, 0}, 1000, 0, true, MonitorLayout::Margin},
      {{0, 0}, 1000, 2, true, MonitorLayout::Margin + 4.0 * h},
      {{1, 0}, 1000, 1, true, 0},
      {{1, 2}, 1000, 1, true, -2.0 * h},
      {{1, 2}, 1000, 3, true, 2.0 * h},
      {{1, 2}, 1000, 0, false, 0},
      {{1, 0}, 3 * h, 2, false, 0},
      {{1, 0}, 3 * h + 1, 2, true, 3.0 * h},
  };
  for (const Case& c : cases) {
    qreal y = -1;
    EXPECT_EQ(layout.LineTop(c.top, c.height, c.line, &y), c.shown) << "line " << c.line;
    if (c.shown) {
      EXPECT_EQ(y, c.y) << "line " << c.line;
    }
  }
}

TEST_F(MonitorLayoutTest, PointsAndCharacterBoxesMatch) {
  for (const std::string& line :
       {HexLine(10, 1), HexLine(60, 2), std::string("Заметка: проверка"), std::string(), HexLine(3, 3)}) {
    text.Append(line);
  }
  layout.Reset(MonitorFont(), 300);
  ASSERT_GT(layout.Rows(1), 2) << "the long frame wraps at this width";
  constexpr int Height = 10000;
  for (const MonitorRow top : {MonitorRow{0, 0}, MonitorRow{1, 1}}) {
    for (qint64 line = top.line; line < text.LineCount(); ++line) {
      for (qsizetype column = 0; column <= text.LineLength(line); ++column) {
        const MonitorPosition p{line, column};
        if (line == top.line && layout.RowOf(p) < top.row) continue;  // above the view
        const QRect box = layout.CharacterRect(top, Height, p);
        ASSERT_FALSE(box.isEmpty()) << line << ":" << column;
        EXPECT_EQ(box.height(), layout.RowHeight());
        // A wrapped row's last space and the next row's start share a place; the row tells them apart.
        const MonitorPosition back = layout.PositionAt(top, box.topLeft() + QPoint(1, 1));
        EXPECT_EQ(back.line, line) << line << ":" << column;
        EXPECT_EQ(layout.RowOf(back), layout.RowOf(p)) << line << ":" << column;
        if (layout.RowOf(p) == layout.RowOf({line, column + 1}) || column == text.LineLength(line)) {
          EXPECT_EQ(back.column, column) << line << ":" << column;
        }
      }
    }
  }
  EXPECT_TRUE(layout.CharacterRect({1, 1}, Height, {0, 0}).isEmpty()) << "above the top";
  EXPECT_TRUE(layout.CharacterRect({0, 0}, layout.RowHeight(), {2, 0}).isEmpty()) << "below the height";
  // Above the top takes the top row; past the last line takes the last.
  EXPECT_EQ(layout.PositionAt({1, 1}, QPoint(MonitorLayout::Margin, -50)).line, 1);
  EXPECT_EQ(layout.RowOf(layout.PositionAt({1, 1}, QPoint(MonitorLayout::Margin, -50))), 1);
  EXPECT_EQ(layout.PositionAt({0, 0}, QPoint(0, 100000)), (MonitorPosition{4, 0}));
}

TEST_F(MonitorLayoutTest, AResetRewrapsAtTheNewWidth) {
  text.Append(HexLine(245, 5));
  layout.Reset(MonitorFont(), WindowWidth);
  const int wide = layout.Rows(0);
  layout.Reset(MonitorFont(), WindowWidth / 3);
  const int narrow = layout.Rows(0);
  EXPECT_GT(narrow, wide);
  EXPECT_EQ(text.CachedRows(0), narrow);
  layout.Reset(MonitorFont(), WindowWidth);
  EXPECT_EQ(layout.Rows(0), wide);
}

// A hex line the layout counts and draws from glyphs alone must be one row of
// the same pixels as its text layout, at any width and spacing.
TEST_F(MonitorLayoutTest, GlyphRowsAreTheirTextLayoutsPixels) {
  layout.Reset(MonitorFont(), WindowWidth);
  ASSERT_TRUE(layout.DrawsPlainRows()) << "the monitor font takes the glyph rows";
  QRandomGenerator random(7);
  int plainRows = 0;
  for (int round = 0; round < 120; ++round) {
    const int width = random.bounded(40, WindowWidth + 1);
    const QString line = monitortest::RandomHexLine(random, width);
    text.Clear();
    text.Append(line.toStdString());
    layout.Reset(MonitorFont(), width);

    QTextLayout laidOut;
    layout.LayOut(laidOut, 0);
    qreal plainWidth = 0;
    if (!layout.IsPlainRow(line, &plainWidth)) continue;
    ++plainRows;
    ASSERT_EQ(laidOut.lineCount(), 1) << line.toStdString() << " at " << width;
    EXPECT_EQ(layout.Rows(0), 1);
    const QSize size(width + 2 * MonitorLayout::Margin, 2 * layout.RowHeight());
    QImage fast(size, QImage::Format_RGB32);
    QImage full(size, QImage::Format_RGB32);
    fast.fill(Qt::white);
    full.fill(Qt::white);
    const QPointF at(MonitorLayout::Margin, 3);
    {
      QPainter painter(&fast);
      painter.setPen(Qt::black);
      layout.DrawPlainRow(painter, line, at);
    }
    {
      QPainter painter(&full);
      painter.setPen(Qt::black);
      laidOut.draw(&painter, at);
    }
    EXPECT_EQ(fast, full) << line.toStdString() << " at " << width;
  }
  EXPECT_GT(plainRows, 30) << "most short hex lines take the glyph rows";
}

}  // namespace
