#pragma once
// The monitor's layout: its lines wrapped at a width in a font, and nothing
// else (no widget). It counts each line's rows (kept in the text's row cache),
// steps over rows, lays out lines for painting from a small cache, and maps
// positions to points and back for a view that shows the text from a given
// row on top. Hex lines that fit in one row are counted and drawn from their
// characters' glyphs without a text layout when the font allows it.

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <array>
#include <compare>
#include <memory>
#include <vector>

#include "ui/MonitorText.h"

class QPainter;
class QTextLayout;

namespace ui {

// A wrapped row: a line and the row within it.
struct MonitorRow {
  qint64 line = 0;
  int row = 0;
  friend auto operator<=>(const MonitorRow&, const MonitorRow&) = default;
};

class MonitorLayout {
 public:
  // The gap between the view's edge and the text, as a plain text document keeps it.
  static constexpr int Margin = 4;
  static constexpr int CaretWidth = 1;

  explicit MonitorLayout(const MonitorText& text);
  ~MonitorLayout();
  MonitorLayout(const MonitorLayout&) = delete;
  MonitorLayout& operator=(const MonitorLayout&) = delete;

  // Lays out again in a font at a width (the text's, margins excluded): every
  // row count and laid-out line is forgotten.
  void Reset(const QFont& font, int width);
  const QFont& Font() const { return font_; }
  int Width() const { return width_; }
  int RowHeight() const { return rowHeight_; }

  // Whether hex lines that fit in one row are drawn without a layout of their
  // own in this font (see PlainGlyphs).
  bool DrawsPlainRows() const { return plain_.usable; }
  // True when the line is plain characters only and fits in one row; sets its width.
  bool IsPlainRow(const QString& text, qreal* width) const;
  // Only for a line IsPlainRow takes; `at` is the row's top left.
  void DrawPlainRow(QPainter& painter, const QString& text, QPointF at) const;

  // The line laid out in rows, the first at y 0.
  void LayOut(QTextLayout& layout, qint64 line) const;
  // The same from a small cache of recent lines; valid until the next call.
  const QTextLayout& LaidOut(qint64 line) const;
  // Drops the laid-out lines, as an edit must (row counts stay with the text).
  void ForgetLayouts();

  int Rows(qint64 line) const;
  int RowOf(MonitorPosition position) const;
  MonitorRow Back(MonitorRow from, qint64 rows) const;
  MonitorRow Forward(MonitorRow from, qint64 rows) const;
  // Rows from one to a later one, or limit + 1 when there are more.
  qint64 RowsBetween(MonitorRow from, MonitorRow to, qint64 limit) const;
  // The row on top when the last row is the last of `rowsInView`.
  MonitorRow BottomTop(qint64 rowsInView) const;

  // Geometry in a view that shows `top` first and is `height` high. The top
  // margin shows only while the first row is on top.
  qreal TopY(MonitorRow top) const;
  // The line's top, or false when it is above the top or below the height.
  bool LineTop(MonitorRow top, int height, qint64 line, qreal* y) const;
  // The character's box; empty when its line is not in view.
  QRect CharacterRect(MonitorRow top, int height, MonitorPosition position) const;
  // The caret's place nearest a point; points above the top take the top row.
  MonitorPosition PositionAt(MonitorRow top, QPoint point) const;

 private:
  // Glyphs of the characters of hex lines (digits, A to F, space) as the
  // layout shapes them in this font, when a glyph and its advance depend on
  // nothing but the character and the one after it (a kerning pair): such a
  // line that fits in one row is counted and drawn without a layout.
  static constexpr int PlainCount = 17;
  struct PlainGlyphs {
    bool usable = false;
    QRawFont font;
    qreal baseline = 0;
    // More than any of these glyphs reaches past its advance.
    qreal overhang = 0;
    // 1 + the character's place among them, 0 for any other character.
    std::array<quint8, 128> index{};
    std::array<quint32, PlainCount + 1> glyph{};
    // By the character and the next one; the next 0 is the largest of them.
    std::array<std::array<qreal, PlainCount + 1>, PlainCount + 1> advance{};
  };
  struct CachedLayout {
    qint64 line = -1;
    quint64 used = 0;
    std::unique_ptr<QTextLayout> layout;
  };

  void ProbePlainGlyphs();

  const MonitorText& text_;
  QFont font_;
  int width_ = 1;
  int rowHeight_ = 1;
  PlainGlyphs plain_;
  mutable std::vector<CachedLayout> layouts_;
  mutable quint64 layoutClock_ = 0;
};

}  // namespace ui
