#pragma once
// The monitor box as assistive technology and automated checks see it: an
// editable multi-line text with its caret and selection, read and changed
// through character offsets over the whole text (one character per line
// break), as they read a plain text edit.

#include <QAccessibleWidget>
#include <QString>

#include "ui/MonitorText.h"

namespace ui {

class MonitorBox;

class MonitorBoxAccessible : public QAccessibleWidget,
                             public QAccessibleTextInterface,
                             public QAccessibleEditableTextInterface {
 public:
  explicit MonitorBoxAccessible(MonitorBox* box);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text type) const override;
  void setText(QAccessible::Text type, const QString& text) override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  MonitorBox* Box() const;
  // The segment of the given kind around offset: [*start, *end).
  void Segment(int offset, QAccessible::TextBoundaryType boundaryType, int* start, int* end) const;
};

// Tells assistive technology what changed in a monitor box, in the same
// character offsets, as a plain text edit tells it; does nothing while no
// assistive technology listens.
class MonitorBoxAccessibleEvents {
 public:
  explicit MonitorBoxAccessibleEvents(MonitorBox* box) : box_(box) {}

  // Before the text between two positions goes, and once the new text is in.
  void Replacing(MonitorPosition from, MonitorPosition to);
  void Replaced(MonitorPosition from, MonitorPosition end);
  void Appended(MonitorPosition from, MonitorPosition end);
  void CaretMoved(bool selectionMoved);

 private:
  MonitorBox* box_;
  // What Replacing saw, while assistive technology listened.
  bool reporting_ = false;
  qint64 replacedOffset_ = 0;
  QString removed_;
};

// Makes QAccessible build a MonitorBoxAccessible for every monitor box (once).
void InstallMonitorBoxAccessibility();

}  // namespace ui
