#pragma once
// The monitor box: a log of hex lines that grows for the whole run and that
// the operator may still edit, in place of a general plain text edit. This is
// its view: it paints the lines in view, scrolls, and takes the keys, the
// mouse, the input method and the context menu. The text is a MonitorText,
// wrapped at the box's width by a MonitorLayout; the caret, the selection and
// the clipboard are a MonitorControl's. It has no scroll bars and looks and
// behaves as a plain text edit with word wrap, its accessibility interface
// included.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <string_view>

#include "ui/MonitorBoxAccessible.h"
#include "ui/MonitorControl.h"
#include "ui/MonitorLayout.h"
#include "ui/MonitorText.h"

class QAction;
class QMenu;

namespace ui {

class MonitorBox : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit MonitorBox(QWidget* parent = nullptr);
  ~MonitorBox() override;

  // Adds a line after the last one (an empty box takes it as its one line)
  // and brings the end into view. A caret or selection end at the very end
  // moves on with it; one anywhere else stays on its text.
  void AppendLine(std::string_view line);

  const MonitorText& Text() const { return text_; }
  const MonitorLayout& Layout() const { return layout_; }
  MonitorControl& Control() { return control_; }
  // The whole text, lines joined with LF, as a plain text edit reports it.
  QString toPlainText() const;

  MonitorPosition Caret() const { return control_.Caret(); }
  MonitorPosition Anchor() const { return control_.Anchor(); }
  bool HasSelection() const { return control_.HasSelection(); }
  // The selected text, lines joined with LF.
  QString SelectedText() const { return control_.SelectedText(); }
  void SetSelection(MonitorPosition anchor, MonitorPosition caret) { control_.SetSelection(anchor, caret); }
  void SetCaret(MonitorPosition caret) { control_.SetCaret(caret); }

  // The operator's editing commands, as the keys and the context menu run them.
  void Copy() { control_.Copy(); }
  void Cut() { control_.Cut(); }
  void Paste() { control_.Paste(); }
  void DeleteSelection() { control_.DeleteSelection(); }
  void SelectAll() { control_.SelectAll(); }
  void Clear() { control_.Clear(); }
  // Puts text in place of the selection, or at the caret, and leaves the caret after it.
  void InsertText(const QString& text) { control_.InsertText(text); }
  void Replace(MonitorPosition from, MonitorPosition to, const QString& text) { control_.Replace(from, to, text); }

  // Actions the window puts at the top of the context menu, above a separator
  // and the editing actions. Not owned; a deleted action is left out.
  void SetLeadingActions(const QList<QAction*>& actions);
  // The context menu as a right click shows it; the caller owns it.
  QMenu* CreateContextMenu();

  // Geometry in viewport coordinates, for input methods and assistive technology.
  QRect CaretRect() const;
  // The character's box; empty when its line is not in view.
  QRect CharacterRect(MonitorPosition position) const;
  MonitorPosition PositionAt(QPoint point) const;
  void EnsureVisible(MonitorPosition position);
  // Whether hex lines that fit in one row are drawn without a layout of their
  // own in the current font.
  bool DrawsPlainRows() const { return layout_.DrawsPlainRows(); }

 signals:
  void textChanged();
  void selectionChanged();
  void cursorPositionChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  int RowsInView() const;
  int TextWidth() const;
  MonitorRow BottomTop() const;
  void ScrollTo(MonitorRow top);
  void ScrollToEnd();
  // After an edit the view keeps its top line where that still exists.
  void KeepTop();
  void SyncScrollBar(MonitorRow end);
  void QueueFlush();
  void Flush();
  void Relayout();
  void MovePage(bool down, bool select);
  void RestartBlink();

  MonitorText text_;
  MonitorLayout layout_;
  MonitorControl control_;
  MonitorBoxAccessibleEvents accessibleEvents_;
  MonitorRow top_;
  bool syncingBar_ = false;
  bool caretShown_ = false;
  bool selectingWithMouse_ = false;
  int wheelRemainder_ = 0;
  // Scrolling and repainting waiting for the event loop (see Flush).
  bool flushQueued_ = false;
  bool fullRepaint_ = false;
  int pendingDy_ = 0;
  qint64 dirtyFromLine_ = -1;
  // Right edge of everything painted since the last full repaint.
  int inkRight_ = 0;
  QBasicTimer blink_;
  QList<QPointer<QAction>> leadingActions_;
};

}  // namespace ui
