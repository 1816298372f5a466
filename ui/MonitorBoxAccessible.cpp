/*
 * Connects the monitor box to assistive technology in both directions. Outgoing, the events object
 * turns edits and caret moves into Qt accessibility events; an edit is reported in two steps,
 * Replacing before the text changes and Replaced after it. Incoming, the interface object answers
 * queries and passes edits and selections on to the box. Assistive technology counts in flat
 * character offsets over the lines joined with LF, the box in line and column, so calls convert
 * through OffsetOf and PositionAt on the way. The interface keeps no text of its own and reads the
 * box afresh on every call.
 */
#include "ui/MonitorBoxAccessible.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <utility>

#include "ui/MonitorBox.h"

namespace ui {
namespace {

// Qt offers a factory the object's class names from the most derived upwards. A null return lets
// it go on to other factories or names.
QAccessibleInterface* MakeInterface(const QString& className, QObject* object) {
  if (className != QLatin1String(MonitorBox::staticMetaObject.className())) return nullptr;
  auto* box = qobject_cast<MonitorBox*>(object);
  return box != nullptr ? new MonitorBoxAccessible(box) : nullptr;
}

// The text counts in 64 bits but Qt's accessibility interface in int, so an offset past 2147483647
// is held at that value instead of wrapping to a negative one.
int Clamped(qint64 offset) { return static_cast<int>(std::clamp<qint64>(offset, 0, 0x7FFFFFFF)); }

}  // namespace

// Must run while the old text is still there: it keeps the removed text and its offset, neither of
// which can be read back after the edit. The ends may come in either order for the offset.
void MonitorBoxAccessibleEvents::Replacing(MonitorPosition from, MonitorPosition to) {
  if (!QAccessible::isActive()) return;
  const MonitorText& text = box_->Text();
  reporting_ = true;
  replacedOffset_ = text.OffsetOf(std::min(from, to));
  removed_ = text.Text(from, to, u"\n");
}

// Both members are reset before any return, so a saved text never leaks into the next edit. An
// edit that began while accessibility was inactive stays unreported even if it became active
// meanwhile, as nothing was saved for it.
void MonitorBoxAccessibleEvents::Replaced(MonitorPosition from, MonitorPosition end) {
  const QString removed = std::exchange(removed_, QString());
  if (!std::exchange(reporting_, false)) return;
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(box_, Clamped(replacedOffset_), removed);
    QAccessible::updateAccessibility(&event);
  }
  // Removal goes out before insertion, both at the same offset: putting "C" over "AB" at 6 reports
  // "AB" removed at 6, then "C" inserted at 6. A pure deletion has from equal to end and sends no
  // insertion.
  if (from != end) {
    QAccessibleTextInsertEvent event(box_, Clamped(replacedOffset_), box_->Text().Text(from, end, u"\n"));
    QAccessible::updateAccessibility(&event);
  }
}

void MonitorBoxAccessibleEvents::Appended(MonitorPosition from, MonitorPosition end) {
  if (!QAccessible::isActive()) return;
  const MonitorText& text = box_->Text();
  QAccessibleTextInsertEvent inserted(box_, Clamped(text.OffsetOf(from)), text.Text(from, end, u"\n"));
  QAccessible::updateAccessibility(&inserted);
}

void MonitorBoxAccessibleEvents::CaretMoved(bool selectionMoved) {
  if (!QAccessible::isActive()) return;
  const MonitorText& text = box_->Text();
  const MonitorPosition caret = box_->Caret();
  const MonitorPosition anchor = box_->Anchor();
  if (selectionMoved) {
    QAccessibleTextSelectionEvent selection(box_, Clamped(text.OffsetOf(std::min(anchor, caret))),
                                            Clamped(text.OffsetOf(std::max(anchor, caret))));
    // The event's constructor takes the selection's end as the cursor, which is wrong for a
    // backward selection. With anchor 9 and caret 4 the range is 4 to 9 and the cursor must be 4.
    selection.setCursorPosition(Clamped(text.OffsetOf(caret)));
    QAccessible::updateAccessibility(&selection);
  } else {
    QAccessibleTextCursorEvent moved(box_, Clamped(text.OffsetOf(caret)));
    QAccessible::updateAccessibility(&moved);
  }
}

void InstallMonitorBoxAccessibility() {
  // A function-local static runs its initializer once, so repeated calls do not install the
  // factory again.
  static const bool installed = [] {
    QAccessible::installFactory(MakeInterface);
    return true;
  }();
  Q_UNUSED(installed);
}

MonitorBoxAccessible::MonitorBoxAccessible(MonitorBox* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

MonitorBox* MonitorBoxAccessible::Box() const { return static_cast<MonitorBox*>(widget()); }

// The result is a void pointer, so the cast must first pick the matching base: with several bases
// their addresses differ, and the caller casts back without adjustment.
void* MonitorBoxAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State MonitorBoxAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.editable = true;
  s.multiLine = true;
  s.selectableText = true;
  return s;
}

QString MonitorBoxAccessible::text(QAccessible::Text type) const {
  if (type == QAccessible::Value) return Box()->toPlainText();
  return QAccessibleWidget::text(type);
}

void MonitorBoxAccessible::setText(QAccessible::Text type, const QString& text) {
  if (type != QAccessible::Value) {
    QAccessibleWidget::setText(type, text);
    return;
  }
  Box()->Replace({0, 0}, Box()->Text().End(), text);
}

void MonitorBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const MonitorBox* box = Box();
  if (selectionIndex != 0 || !box->HasSelection()) return;
  *startOffset = Clamped(box->Text().OffsetOf(std::min(box->Anchor(), box->Caret())));
  *endOffset = Clamped(box->Text().OffsetOf(std::max(box->Anchor(), box->Caret())));
}

int MonitorBoxAccessible::selectionCount() const { return Box()->HasSelection() ? 1 : 0; }

void MonitorBoxAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

// Setting the caret where it already is drops the selection without moving the caret.
void MonitorBoxAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) Box()->SetCaret(Box()->Caret());
}

// The start becomes the anchor and the end the caret, so a start greater than the end selects
// backwards.
void MonitorBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const MonitorText& text = Box()->Text();
  Box()->SetSelection(text.PositionAt(startOffset), text.PositionAt(endOffset));
}

int MonitorBoxAccessible::cursorPosition() const { return Clamped(Box()->Text().OffsetOf(Box()->Caret())); }

void MonitorBoxAccessible::setCursorPosition(int position) { Box()->SetCaret(Box()->Text().PositionAt(position)); }

QString MonitorBoxAccessible::text(int startOffset, int endOffset) const {
  const MonitorText& text = Box()->Text();
  if (endOffset < 0) endOffset = characterCount();
  return text.Text(text.PositionAt(startOffset), text.PositionAt(endOffset), u"\n");
}

int MonitorBoxAccessible::characterCount() const { return Clamped(Box()->Text().CharacterCount()); }

// Finds the segment around an offset, as a half-open range. Lines here are the text's own, not the
// wrapped rows, so line and paragraph give the same answer. A line includes its LF, except the
// last, which has none: in "AB\nCDE" offset 1 gives 0 to 3 and offset 4 gives 3 to 6.
void MonitorBoxAccessible::Segment(int offset, QAccessible::TextBoundaryType boundaryType, int* start,
                                   int* end) const {
  const MonitorText& text = Box()->Text();
  const int count = characterCount();
  offset = std::clamp(offset, 0, count);
  const MonitorPosition at = text.PositionAt(offset);
  const qint64 lineStart = text.OffsetOf({at.line, 0});
  const qsizetype length = text.LineLength(at.line);
  const bool lastLine = at.line == text.LineCount() - 1;
  switch (boundaryType) {
    case QAccessible::CharBoundary:
      *start = offset;
      *end = std::min(offset + 1, count);
      return;
    case QAccessible::LineBoundary:
    case QAccessible::ParagraphBoundary:
      *start = Clamped(lineStart);
      *end = Clamped(lineStart + length + (lastLine ? 0 : 1));
      return;
    case QAccessible::NoBoundary:
      *start = 0;
      *end = count;
      return;
    case QAccessible::WordBoundary:
    case QAccessible::SentenceBoundary:
      break;
  }
  // For words and sentences the LF is a segment of its own, so none spans two lines. In "AB\nCDE"
  // offset 2 gives 2 to 3; offset 6, the end of the text, gives the empty 6 to 6. Empty lines end
  // here too.
  if (at.column == length) {
    // On the line break itself.
    *start = offset;
    *end = std::min(offset + 1, count);
    return;
  }
  const QString line = text.Line(at.line);
  QTextBoundaryFinder finder(
      boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence, line);
  finder.setPosition(at.column);
  qsizetype from = finder.isAtBoundary() ? at.column : finder.toPreviousBoundary();
  // The search backwards may have moved the finder, so it is set again before looking forwards. In
  // "12 AB" column 4 gives 3 to 5, while column 2 is itself a boundary and gives the space, 2 to
  // 3.
  finder.setPosition(at.column);
  qsizetype to = finder.toNextBoundary();
  if (from < 0) from = 0;
  if (to < 0) to = length;
  *start = Clamped(lineStart + from);
  *end = Clamped(lineStart + to);
}

QString MonitorBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                           int* endOffset) const {
  Segment(offset, boundaryType, startOffset, endOffset);
  return text(*startOffset, *endOffset);
}

QString MonitorBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const {
  int start = 0;
  int end = 0;
  Segment(offset, boundaryType, &start, &end);
  if (start <= 0) {
    *startOffset = *endOffset = -1;
    return {};
  }
  // The character just before this segment belongs to the previous one. By line in "AB\nCDE",
  // offset 4 lies in 3 to 6, so offset 2 is looked up and gives 0 to 3.
  return textAtOffset(start - 1, boundaryType, startOffset, endOffset);
}

QString MonitorBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const {
  int start = 0;
  int end = 0;
  Segment(offset, boundaryType, &start, &end);
  if (end >= characterCount()) {
    *startOffset = *endOffset = -1;
    return {};
  }
  // The end is exclusive, so it is already the first offset of the next segment.
  return textAtOffset(end, boundaryType, startOffset, endOffset);
}

QRect MonitorBoxAccessible::characterRect(int offset) const {
  const MonitorBox* box = Box();
  const QRect rect = box->CharacterRect(box->Text().PositionAt(offset));
  if (rect.isEmpty()) return {};
  return QRect(box->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int MonitorBoxAccessible::offsetAtPoint(const QPoint& point) const {
  const MonitorBox* box = Box();
  const QPoint local = box->viewport()->mapFromGlobal(point);
  // Checked first because a position has no way to say "outside"; -1 does.
  if (!box->viewport()->rect().contains(local)) return -1;
  return Clamped(box->Text().OffsetOf(box->PositionAt(local)));
}

void MonitorBoxAccessible::scrollToSubstring(int startIndex, int endIndex) {
  // The end is brought into view first and the start last, so the start wins when both do not fit.
  Box()->EnsureVisible(Box()->Text().PositionAt(endIndex));
  Box()->EnsureVisible(Box()->Text().PositionAt(startIndex));
}

// One run of plain text: the box has no formatting.
QString MonitorBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  Q_UNUSED(offset);
  *startOffset = 0;
  *endOffset = characterCount();
  return {};
}

void MonitorBoxAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, {}); }

void MonitorBoxAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

// Insertion is the case of an empty range, deletion that of an empty text. Both offsets are turned
// into positions before the edit, so they refer to the old text.
void MonitorBoxAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  const MonitorText& content = Box()->Text();
  Box()->Replace(content.PositionAt(startOffset), content.PositionAt(endOffset), text);
}

}  // namespace ui
