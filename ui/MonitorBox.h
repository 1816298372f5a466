#pragma once
// The monitor box: a log of hex lines that grows for the whole run and that
// the operator may still edit, in place of a general plain text edit. It
// keeps the lines compactly (MonitorText), lays out and paints only the lines
// in view, wraps them at the box's width with the row count of each line
// cached, and has no scroll bars. It looks and behaves as a plain text edit
// with word wrap: caret, mouse and keyboard selection, typing, the clipboard,
// its context menu and its accessibility interface.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QPointer>
#include <QRawFont>
#include <QString>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/MonitorText.h"

class QAction;
class QMenu;
class QPainter;
class QTextLayout;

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
  // The whole text, lines joined with LF, as a plain text edit reports it.
  QString toPlainText() const;

  MonitorPosition Caret() const { return caret_; }
  MonitorPosition Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  // The selected text, lines joined with LF.
  QString SelectedText() const;
  void SetSelection(MonitorPosition anchor, MonitorPosition caret);
  void SetCaret(MonitorPosition caret) { SetSelection(caret, caret); }

  // The operator's editing commands, as the keys and the context menu run them.
  void Copy();
  void Cut();
  void Paste();
  void DeleteSelection();
  void SelectAll();
  void Clear();
  // Puts text in place of the selection, or at the caret, and leaves the caret after it.
  void InsertText(const QString& text);
  void Replace(MonitorPosition from, MonitorPosition to, const QString& text);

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
  // own in the current font (see PlainGlyphs).
  bool DrawsPlainRows() const { return plain_.usable; }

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
  // A wrapped row: a line and the row within it.
  struct Row {
    qint64 line = 0;
    int row = 0;
    friend auto operator<=>(const Row&, const Row&) = default;
  };
  enum class Move {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    RowStart,
    RowEnd,
    DocumentStart,
    DocumentEnd,
    NextPage,
    PreviousPage
  };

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

  void ProbePlainGlyphs();
  // True when the line is plain characters only and fits in one row; sets its width.
  bool IsPlainRow(const QString& text, qreal* width) const;
  void DrawPlainRow(QPainter& painter, const QString& text, QPointF at) const;
  void LayOut(QTextLayout& layout, qint64 line) const;
  // The line laid out, from a small cache of recent lines; valid until the next call.
  const QTextLayout& LaidOut(qint64 line) const;
  void ForgetLayouts();
  int Rows(qint64 line) const;
  int RowOf(MonitorPosition position) const;
  Row Back(Row from, qint64 rows) const;
  Row Forward(Row from, qint64 rows) const;
  // Rows from one to a later one, or limit + 1 when there are more.
  qint64 RowsBetween(Row from, Row to, qint64 limit) const;
  int RowsInView() const;
  int TextWidth() const;
  qreal TopY() const;
  bool LineTop(qint64 line, qreal* y) const;
  Row BottomTop() const;
  void ScrollTo(Row top);
  void ScrollToEnd();
  void SyncScrollBar(Row end);
  void QueueFlush();
  void Flush();
  void Relayout();
  MonitorPosition Moved(MonitorPosition from, Move move);
  void MoveCaret(Move move, bool select);
  MonitorPosition WordStart(MonitorPosition at) const;
  MonitorPosition WordEnd(MonitorPosition at) const;
  void RestartBlink();
  void NotifyCaret(MonitorPosition oldCaret, MonitorPosition oldAnchor);
  void PutSelectionOnSelectionClipboard();

  MonitorText text_;
  MonitorPosition caret_;
  MonitorPosition anchor_;
  // The x the caret keeps while it moves up and down, or negative.
  qreal goalX_ = -1;
  Row top_;
  int rowHeight_ = 1;
  int laidOutWidth_ = -1;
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
  PlainGlyphs plain_;
  QBasicTimer blink_;
  QList<QPointer<QAction>> leadingActions_;

  struct CachedLayout {
    qint64 line = -1;
    quint64 used = 0;
    std::unique_ptr<QTextLayout> layout;
  };
  mutable std::vector<CachedLayout> layouts_;
  mutable quint64 layoutClock_ = 0;
};

}  // namespace ui
