/*
 * Wraps the text's lines at the width and in the font given to Reset, and answers questions about
 * rows and points. Row stepping and geometry rest on Rows, which tries the text's row cache, then
 * the sum of plain glyph advances, and lays the line out only if both fail. Every row is
 * rowHeight_ high, so heights are found by multiplying row counts. Const methods still fill the
 * row cache and the cache of laid-out lines; the latter goes by line number, so ForgetLayouts must
 * follow an edit that changes or renumbers lines.
 */
#include "ui/MonitorLayout.h"

#include <QGlyphRun>
#include <QList>
#include <QPainter>
#include <QStringView>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// Laid-out lines kept for painting: more than a screen of the shortest rows.
constexpr std::size_t CachedLayouts = 64;
// The characters of a hex line, for the layout-free rows (see PlainGlyphs).
constexpr QStringView PlainCharacters = u"0123456789ABCDEF ";
constexpr QStringView PlainDigits = u"0123456789 ";

// The glyphs and their x positions for text laid out in one unwrapped row.
bool ShapeOneRow(const QString& text, const QFont& font, QRawFont* rawFont, QList<quint32>* glyphs,
                 QList<QPointF>* positions) {
  // The same wrap mode as in LayOut, so the probe shapes text under the same option as the real
  // rows.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextLayout layout(text, font);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  const bool oneRow = !layout.createLine().isValid();
  layout.endLayout();
  const QList<QGlyphRun> runs = layout.glyphRuns();
  // More than one run means that the text did not come out in a single font and style, which one
  // glyph run could not draw.
  if (!oneRow || runs.size() != 1) return false;
  *rawFont = runs.front().rawFont();
  *glyphs = runs.front().glyphIndexes();
  *positions = runs.front().positions();
  // Holds only with one glyph per character; a ligature, for example, makes the counts differ.
  return glyphs->size() == text.size() && positions->size() == text.size();
}

}  // namespace

// Keeps a reference, so the text must outlive the layout.
MonitorLayout::MonitorLayout(const MonitorText& text) : text_(text) {}

// Defined here because the header only declares QTextLayout, and destroying the cached layouts
// needs the full type.
MonitorLayout::~MonitorLayout() = default;

void MonitorLayout::Reset(const QFont& font, int width) {
  font_ = font;
  QTextLayout probe(QStringLiteral("0"), font_);
  probe.beginLayout();
  QTextLine line = probe.createLine();
  probe.endLayout();
  // Rounded up to whole pixels, so 16.3 becomes 17, and at least 1 because PositionAt divides by
  // it.
  rowHeight_ = std::max(1, static_cast<int>(std::ceil(line.height())));
  width_ = std::max(1, width);
  text_.ForgetRows();
  ForgetLayouts();
  // Has to come after font_ and rowHeight_ are set, as the probe uses both.
  ProbePlainGlyphs();
}

// Shapes every ordered pair of the characters, and each one at the start of
// a row, and keeps their glyphs only if every glyph and its advance and place
// follow from its character and the next one. Digits alone are shaped too: the
// layout may treat a line without letters differently.
void MonitorLayout::ProbePlainGlyphs() {
  static_assert(PlainCharacters.size() == PlainCount);
  // Cleared first, so that each early return below leaves plain rows switched off.
  plain_ = {};
  PlainGlyphs probe;
  for (qsizetype i = 0; i < PlainCharacters.size(); ++i) {
    // Places count from 1 so that 0 can mean "not plain": '0' gets 1, 'F' gets 16 and the space
    // 17.
    probe.index[PlainCharacters[i].unicode()] = static_cast<quint8>(i + 1);
  }
  const auto indexOf = [&probe](QChar c) { return probe.index[c.unicode()]; };
  std::array<std::array<bool, PlainCount + 1>, PlainCount + 1> known{};
  bool baselineKnown = false;
  const auto check = [&](QStringView characters) {
    QString pairs;
    for (const QChar a : characters) {
      for (const QChar b : characters) pairs += QString(a) + b;
    }
    // For the characters 0 and 1 the string is "00011011" plus a final "0", so the last pair also
    // has a follower. Pairs that turn up again where two neighbours meet must give the same
    // advance as before.
    pairs += characters.front();
    QRawFont rawFont;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    if (!ShapeOneRow(pairs, font_, &rawFont, &glyphs, &positions)) return false;
    if (probe.font.isValid() && !(rawFont == probe.font)) return false;
    probe.font = rawFont;
    if (!baselineKnown) probe.baseline = positions.front().y();
    baselineKnown = true;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
      const int c = indexOf(pairs[i]);
      if (positions[i].y() != probe.baseline) return false;
      // Glyph 0 stands for "not recorded yet"; the first sighting sets it and later ones must
      // match.
      if (probe.glyph[c] == 0) probe.glyph[c] = glyphs[i];
      if (glyphs[i] != probe.glyph[c]) return false;
      if (i + 1 == pairs.size()) break;
      const int next = indexOf(pairs[i + 1]);
      const qreal advance = positions[i + 1].x() - positions[i].x();
      if (!known[c][next]) probe.advance[c][next] = advance;
      known[c][next] = true;
      // The comparison is exact: an advance that varies with its place in the row, even slightly,
      // rules the font out.
      if (advance != probe.advance[c][next] || advance <= 0) return false;
    }
    for (const QChar c : characters) {
      // At the start of a row.
      if (!ShapeOneRow(QString(c) + characters.front(), font_, &rawFont, &glyphs, &positions)) return false;
      // DrawPlainRow puts the first glyph at x 0 on the shared baseline, so the layout must do so
      // too.
      if (!(rawFont == probe.font) || glyphs.front() != probe.glyph[indexOf(c)] ||
          positions.front() != QPointF(0, probe.baseline)) {
        return false;
      }
    }
    return true;
  };
  // The second pass is held against the glyphs, advances and font recorded by the first, so digits
  // shaped differently without letters near them are caught.
  if (!check(PlainCharacters) || !check(PlainDigits)) return;
  for (int c = 1; c <= PlainCount; ++c) {
    for (int next = 1; next <= PlainCount; ++next) {
      if (!known[c][next]) return;
      // The last character of a row has no follower; taking its largest advance keeps the row's
      // width from being counted too small.
      probe.advance[c][0] = std::max(probe.advance[c][0], probe.advance[c][next]);
    }
    const QRectF box = probe.font.boundingRect(probe.glyph[c]);
    for (int next = 0; next <= PlainCount; ++next) {
      // With a glyph reaching to 8.5 and a smallest advance of 8, the overhang is 0.5; a row
      // height of 17 then makes it 17.5.
      probe.overhang = std::max(probe.overhang, box.right() - probe.advance[c][next]);
    }
  }
  // A generous margin on top: a row that comes near the width takes the layout.
  probe.overhang = std::max<qreal>(probe.overhang, 0) + rowHeight_;
  probe.usable = true;
  plain_ = probe;
}

// Adds up each character's advance by its follower: "0A" is the advance of 0 before A plus the
// largest advance of A. Any other character refuses the row, and width is set only on success.
bool MonitorLayout::IsPlainRow(const QString& text, qreal* width) const {
  if (!plain_.usable) return false;
  qreal x = 0;
  int c = 0;
  for (const QChar ch : text) {
    const char16_t u = ch.unicode();
    const int next = u < plain_.index.size() ? plain_.index[u] : 0;
    if (next == 0) return false;
    if (c != 0) x += plain_.advance[c][next];
    c = next;
  }
  if (c != 0) x += plain_.advance[c][0];
  // At a width of 710 and an overhang of 17.5, a row of 700 is refused, as 717.5 is too wide, and
  // goes through the real layout.
  if (x + plain_.overhang > width_) return false;
  *width = x;
  return true;
}

// Looks characters up without a bounds check, so a character outside the table would read past its
// end. The positions start at the row's top left, with the baseline added to each.
void MonitorLayout::DrawPlainRow(QPainter& painter, const QString& text, QPointF at) const {
  QList<quint32> glyphs(text.size());
  QList<QPointF> positions(text.size());
  qreal x = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int c = plain_.index[text[i].unicode()];
    glyphs[i] = plain_.glyph[c];
    positions[i] = QPointF(x, plain_.baseline);
    if (i + 1 < text.size()) x += plain_.advance[c][plain_.index[text[i + 1].unicode()]];
  }
  QGlyphRun run;
  run.setRawFont(plain_.font);
  run.setGlyphIndexes(glyphs);
  run.setPositions(positions);
  painter.drawGlyphRun(at, run);
}

void MonitorLayout::LayOut(QTextLayout& layout, qint64 line) const {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setText(text_.Line(line));
  layout.setFont(font_);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  for (int row = 0;; ++row) {
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) break;
    textLine.setLineWidth(width_);
    // Rows are placed at multiples of rowHeight_ instead of their own heights, which keeps
    // painting in step with LineTop and PositionAt.
    textLine.setPosition(QPointF(0, row * rowHeight_));
  }
  layout.endLayout();
}

const QTextLayout& MonitorLayout::LaidOut(qint64 line) const {
  CachedLayout* oldest = nullptr;
  for (CachedLayout& slot : layouts_) {
    if (slot.line == line) {
      slot.used = ++layoutClock_;
      return *slot.layout;
    }
    // Remembers the least recently used slot: with used at 5, 9 and 7, the slot with 5 is given up
    // once the cache is full.
    if (oldest == nullptr || slot.used < oldest->used) oldest = &slot;
  }
  if (layouts_.size() < CachedLayouts) {
    layouts_.push_back({-1, 0, std::make_unique<QTextLayout>()});
    // Set again after push_back, which may move the slots and leave the earlier pointer dangling.
    oldest = &layouts_.back();
  }
  oldest->line = line;
  oldest->used = ++layoutClock_;
  // Destroys the layout this slot held, and with it any reference handed out for that line.
  oldest->layout = std::make_unique<QTextLayout>();
  LayOut(*oldest->layout, line);
  return *oldest->layout;
}

void MonitorLayout::ForgetLayouts() { layouts_.clear(); }

int MonitorLayout::Rows(qint64 line) const {
  const int cached = text_.CachedRows(line);
  // A count at MaxCachedRows is not taken as exact, so such a line is counted again.
  if (cached > 0 && cached < MonitorText::MaxCachedRows) return cached;
  qreal width = 0;
  if (IsPlainRow(text_.Line(line), &width)) {
    text_.CacheRows(line, 1);
    return 1;
  }
  const int rows = std::max(1, LaidOut(line).lineCount());
  text_.CacheRows(line, rows);
  return rows;
}

// A column with no row of its own gives the last row.
int MonitorLayout::RowOf(MonitorPosition position) const {
  if (Rows(position.line) == 1) return 0;
  QTextLayout layout;
  LayOut(layout, position.line);
  const QTextLine row = layout.lineForTextPosition(static_cast<int>(position.column));
  return row.isValid() ? row.lineNumber() : layout.lineCount() - 1;
}

MonitorRow MonitorLayout::Back(MonitorRow from, qint64 rows) const {
  while (rows > 0) {
    if (from.row >= rows) {
      from.row -= static_cast<int>(rows);
      return from;
    }
    if (from.line == 0) return {};
    rows -= from.row + 1;
    --from.line;
    from.row = Rows(from.line) - 1;
  }
  return from;
}

// From row 1 of a line with 3 rows, 4 rows on: 2 of them lead to the next line's row 0, and the
// other 2 to its row 2 if it is long enough. It stops at the last row of the text.
MonitorRow MonitorLayout::Forward(MonitorRow from, qint64 rows) const {
  while (rows > 0) {
    const int count = Rows(from.line);
    if (from.row + rows < count) {
      from.row += static_cast<int>(rows);
      return from;
    }
    if (from.line == text_.LineCount() - 1) {
      from.row = count - 1;
      return from;
    }
    rows -= count - from.row;
    ++from.line;
    from.row = 0;
  }
  return from;
}

qint64 MonitorLayout::RowsBetween(MonitorRow from, MonitorRow to, qint64 limit) const {
  qint64 rows = 0;
  while (from.line < to.line) {
    rows += Rows(from.line) - from.row;
    from = {from.line + 1, 0};
    // Each line has at least one row, so a distant target costs no more than about limit lines of
    // counting.
    if (rows > limit) return limit + 1;
  }
  return rows + to.row - from.row;
}

MonitorRow MonitorLayout::BottomTop(qint64 rowsInView) const {
  const qint64 last = text_.LineCount() - 1;
  // The last row fills one of the rows in view itself, hence the minus 1. A text shorter than the
  // view gives its first row.
  return Back({last, Rows(last) - 1}, rowsInView - 1);
}

qreal MonitorLayout::TopY(MonitorRow top) const { return top == MonitorRow{} ? Margin : 0; }

bool MonitorLayout::LineTop(MonitorRow top, int height, qint64 line, qreal* y) const {
  if (line < top.line) return false;
  // The line on top may start above the view: with its row 2 on top and rows 17 high, it starts at
  // -34.
  qreal at = TopY(top) - top.row * rowHeight_;
  for (qint64 l = top.line; l < line; ++l) {
    at += Rows(l) * rowHeight_;
    // Ends the walk at the bottom of the view, so a line far below does not have every line before
    // it counted.
    if (at >= height) return false;
  }
  if (at >= height) return false;
  *y = at;
  return true;
}

QRect MonitorLayout::CharacterRect(MonitorRow top, int height, MonitorPosition position) const {
  qreal y = 0;
  if (!LineTop(top, height, position.line, &y)) return {};
  QTextLayout layout;
  LayOut(layout, position.line);
  const int column = static_cast<int>(position.column);
  const QTextLine row = layout.lineForTextPosition(column);
  if (!row.isValid()) return {};
  const qreal x = row.cursorToX(column);
  // At the line's end there is no next character to measure to, so the box is as wide as the
  // caret.
  const qreal next = column < layout.text().size() ? row.cursorToX(column + 1) : x + CaretWidth;
  return QRectF(Margin + x, y + row.y(), std::max<qreal>(CaretWidth, next - x), rowHeight_).toRect();
}

MonitorPosition MonitorLayout::PositionAt(MonitorRow top, QPoint point) const {
  const qint64 last = text_.LineCount() - 1;
  qreal y = TopY(top) - top.row * rowHeight_;
  // Without this lower bound a point above the view could fall on hidden rows: with row 2 on top
  // and y at -34, a point at -20 is raised to 0 and gives row 2.
  const qreal wanted = std::max<qreal>(point.y(), y + top.row * rowHeight_);
  for (qint64 line = top.line;; ++line) {
    const int rows = Rows(line);
    if (wanted < y + rows * rowHeight_ || line == last) {
      QTextLayout layout;
      LayOut(layout, line);
      // A point below the text ends up on the last line, where the clamp gives its last row.
      const int row = std::clamp(static_cast<int>((wanted - y) / rowHeight_), 0, layout.lineCount() - 1);
      const int column = layout.lineAt(row).xToCursor(point.x() - Margin);
      return {line, column};
    }
    y += rows * rowHeight_;
  }
}

}  // namespace ui
