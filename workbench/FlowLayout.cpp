/*
 * Lays items out left to right and starts a new row when the next one would pass the right edge.
 * Arrange serves two callers: heightForWidth has it measure, setGeometry has it place, so the
 * measured height and the placed rows agree. Items keep their size hints, and empty ones are
 * skipped.
 */
#include "workbench/FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace workbench {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

// The layout owns its items but not their widgets; takeAt gives null once the list is empty, which
// ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < count() ? items_.at(index) : nullptr; }
QLayoutItem* FlowLayout::takeAt(int index) { return index >= 0 && index < count() ? items_.takeAt(index) : nullptr; }
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }
int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
  QSize size;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    size.rwidth() += hint.width();
    size.setHeight(std::max(size.height(), hint.height()));
    ++shown;
  }
  if (shown > 1) size.rwidth() += (shown - 1) * spacing();
  const QMargins m = contentsMargins();
  return size.grownBy(m);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
  }
  return size.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  // spacing() can be negative when no value is set, which would make items overlap.
  const int gap = std::max(spacing(), 0);
  // Each row's items first, then placed centred on the row's height.
  QList<QLayoutItem*> row;
  int x = area.x();
  int y = area.y();
  int rowHeight = 0;
  const auto finishRow = [&] {
    if (place) {
      int at = area.x();
      for (QLayoutItem* item : row) {
        const QSize hint = item->sizeHint();
        item->setGeometry(QRect(QPoint(at, y + (rowHeight - hint.height()) / 2), hint));
        at += hint.width() + gap;
      }
    }
    row.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // right() is the last pixel inside, hence the + 1. In a width of 100 with a gap of 6, a
    // 60-wide item leaves x at 66, and a 40-wide one would end at 106, so it wraps. A row's first
    // item stays however wide it is.
    if (!row.isEmpty() && x + hint.width() > area.right() + 1) {
      finishRow();
      y += rowHeight + gap;
      x = area.x();
      rowHeight = 0;
    }
    row.append(item);
    x += hint.width() + gap;
    rowHeight = std::max(rowHeight, hint.height());
  }
  finishRow();
  const QMargins m = contentsMargins();
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace workbench
