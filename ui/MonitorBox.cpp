#include "ui/MonitorBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace ui {
namespace {

constexpr int Margin = MonitorLayout::Margin;
constexpr int CaretWidth = MonitorLayout::CaretWidth;
constexpr int WheelStep = 120;
// The hidden scroll bar counts lines in an int.
constexpr qint64 MaxBarValue = 0x7FFFFFFF;

// The menu's texts and shortcuts are those of Qt's own text edits, so a Qt
// translation that names them names ours too.
QString MenuText(const char* text, QKeySequence::StandardKey key) {
  QString caption = QCoreApplication::translate("QWidgetTextControl", text);
  if (key != QKeySequence::UnknownKey && QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
    caption += u'\t' + QKeySequence(key).toString(QKeySequence::NativeText);
  }
  return caption;
}

}  // namespace

MonitorBox::MonitorBox(QWidget* parent)
    : QAbstractScrollArea(parent), layout_(text_), control_(text_, layout_), accessibleEvents_(this) {
  InstallMonitorBoxAccessibility();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setInputMethodHints(Qt::ImhMultiLine);
  viewport()->setCursor(Qt::IBeamCursor);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(&control_, &MonitorControl::Replacing, this,
          [this](MonitorPosition from, MonitorPosition to) { accessibleEvents_.Replacing(from, to); });
  connect(&control_, &MonitorControl::Replaced, this, [this](MonitorPosition from, MonitorPosition end) {
    accessibleEvents_.Replaced(from, end);
    KeepTop();
    viewport()->update();
  });
  connect(&control_, &MonitorControl::LineAppended, this,
          [this](MonitorPosition from, MonitorPosition end) { accessibleEvents_.Appended(from, end); });
  connect(&control_, &MonitorControl::CaretMoved, this, [this](bool selectionMoved) {
    RestartBlink();
    viewport()->update();
    accessibleEvents_.CaretMoved(selectionMoved);
  });
  connect(&control_, &MonitorControl::VisibilityRequested, this, [this] { EnsureVisible(control_.Caret()); });
  connect(&control_, &MonitorControl::textChanged, this, &MonitorBox::textChanged);
  connect(&control_, &MonitorControl::selectionChanged, this, &MonitorBox::selectionChanged);
  connect(&control_, &MonitorControl::cursorPositionChanged, this, &MonitorBox::cursorPositionChanged);
  Relayout();
}

MonitorBox::~MonitorBox() = default;

void MonitorBox::AppendLine(std::string_view line) {
  const MonitorControl::Appended appended = control_.Append(line);
  ScrollToEnd();
  // Paint the new lines, and the line that was last when its caret or
  // selection moved on with the end. Without focus no caret is drawn, so a
  // caret moving on with no selection leaves that line as it was.
  const bool selectionMoved = appended.caretMoved != appended.anchorMoved;
  const bool caretMoved = appended.caretMoved && hasFocus();
  const qint64 last = appended.previousLastLine;
  const qint64 dirty = selectionMoved || caretMoved || appended.wasEmpty ? last : last + 1;
  dirtyFromLine_ = dirtyFromLine_ < 0 ? dirty : std::min(dirtyFromLine_, dirty);
  QueueFlush();
}

void MonitorBox::QueueFlush() {
  if (flushQueued_) return;
  flushQueued_ = true;
  QMetaObject::invokeMethod(this, &MonitorBox::Flush, Qt::QueuedConnection);
}

// Scrolls and repaints once for all the lines appended since the event loop
// last ran: a Send appends two, a run of exchanges many.
void MonitorBox::Flush() {
  flushQueued_ = false;
  const int dy = std::exchange(pendingDy_, 0);
  const bool full = std::exchange(fullRepaint_, false);
  const qint64 dirtyFrom = std::exchange(dirtyFromLine_, -1);
  if (full) {
    viewport()->update();
    return;
  }
  // Only the part with text in it moves: a short hex line takes a quarter of
  // the box's width, and right of the ink every row is background.
  if (dy != 0) viewport()->scroll(0, dy, QRect(0, 0, std::min(inkRight_, viewport()->width()), viewport()->height()));
  if (dirtyFrom < 0) return;
  qreal y = 0;
  if (layout_.LineTop(top_, viewport()->height(), dirtyFrom, &y)) {
    viewport()->update(QRect(0, static_cast<int>(y), viewport()->width(), viewport()->height()));
  } else if (dirtyFrom < top_.line) {
    viewport()->update();
  }
}

QString MonitorBox::toPlainText() const { return text_.Text({0, 0}, text_.End(), u"\n"); }

void MonitorBox::SetLeadingActions(const QList<QAction*>& actions) {
  leadingActions_.clear();
  for (QAction* action : actions) leadingActions_ << QPointer<QAction>(action);
}

QMenu* MonitorBox::CreateContextMenu() {
  auto* menu = new QMenu(this);
  bool leading = false;
  for (const QPointer<QAction>& action : leadingActions_) {
    if (action.isNull()) continue;
    menu->addAction(action.data());
    leading = true;
  }
  if (leading) menu->addSeparator();

  const auto add = [menu](const char* text, QKeySequence::StandardKey key, const char* name, bool enabled) {
    QAction* action = menu->addAction(MenuText(text, key));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(enabled);
    return action;
  };
  // The monitor keeps no undo history: it would grow with every line.
  add("&Undo", QKeySequence::Undo, "edit-undo", false);
  add("&Redo", QKeySequence::Redo, "edit-redo", false);
  menu->addSeparator();
  connect(add("Cu&t", QKeySequence::Cut, "edit-cut", HasSelection()), &QAction::triggered, this, &MonitorBox::Cut);
  connect(add("&Copy", QKeySequence::Copy, "edit-copy", HasSelection()), &QAction::triggered, this,
          &MonitorBox::Copy);
  connect(add("&Paste", QKeySequence::Paste, "edit-paste", control_.CanPaste()), &QAction::triggered, this,
          &MonitorBox::Paste);
  connect(add("Delete", QKeySequence::UnknownKey, "edit-delete", HasSelection()), &QAction::triggered, this,
          &MonitorBox::DeleteSelection);
  menu->addSeparator();
  connect(add("Select All", QKeySequence::SelectAll, "select-all", !text_.IsEmpty()), &QAction::triggered, this,
          &MonitorBox::SelectAll);
  return menu;
}

// Scrolling and geometry --------------------------------------------------------

// Rows that fit between the margins, as a plain text edit counts them when it
// scrolls to its end.
int MonitorBox::RowsInView() const {
  return std::max(1, (viewport()->height() - 2 * Margin - 1) / layout_.RowHeight());
}

int MonitorBox::TextWidth() const { return std::max(1, viewport()->width() - 2 * Margin); }

MonitorRow MonitorBox::BottomTop() const { return layout_.BottomTop(RowsInView()); }

void MonitorBox::ScrollTo(MonitorRow top) {
  const MonitorRow end = isVisible() ? BottomTop() : MonitorRow{text_.LineCount() - 1, 0};
  top = std::min(top, end);
  if (top == top_) {
    SyncScrollBar(end);
    return;
  }
  // A short scroll moves what is drawn and paints only the rows it uncovers,
  // as the appends at the end do it once per event loop turn.
  const int height = viewport()->height();
  const int rowHeight = layout_.RowHeight();
  const qint64 limit = height / rowHeight + 1;
  const qint64 down = top_ < top ? layout_.RowsBetween(top_, top, limit) : -layout_.RowsBetween(top, top_, limit);
  // The first row sits below the top margin; any other row on top sits at 0.
  const MonitorRow first;
  const qint64 marginShift = (top_ == first) == (top == first) ? 0 : (top_ == first ? Margin : -Margin);
  const qint64 dy = -(down * rowHeight + marginShift);
  top_ = top;
  SyncScrollBar(end);
  if (std::abs(down) <= limit && std::abs(pendingDy_ + dy) < height) {
    pendingDy_ += static_cast<int>(dy);
  } else {
    fullRepaint_ = true;
  }
  QueueFlush();
}

void MonitorBox::ScrollToEnd() {
  // Hidden, the box has no width to wrap at yet; it keeps the last line on
  // top and settles at the end once it is shown.
  ScrollTo(isVisible() ? BottomTop() : MonitorRow{text_.LineCount() - 1, 0});
}

// The scroll bar is hidden but kept: it counts lines, its value is the line
// on top and its maximum the line on top when the end is in view.
void MonitorBox::SyncScrollBar(MonitorRow end) {
  QScrollBar* bar = verticalScrollBar();
  syncingBar_ = true;
  bar->setRange(0, static_cast<int>(std::min<qint64>(end.line, MaxBarValue)));
  bar->setPageStep(RowsInView());
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(top_.line));
  syncingBar_ = false;
}

void MonitorBox::Relayout() {
  layout_.Reset(font(), TextWidth());
  if (!isVisible()) return;
  // At the end it stays at the end; elsewhere it keeps its top line.
  ScrollTo(top_ >= BottomTop() ? BottomTop() : MonitorRow{top_.line, 0});
  viewport()->update();
}

void MonitorBox::KeepTop() {
  MonitorRow top = top_;
  top.line = std::min(top.line, text_.LineCount() - 1);
  top.row = std::min(top.row, layout_.Rows(top.line) - 1);
  ScrollTo(top);
}

QRect MonitorBox::CaretRect() const {
  QRect box = CharacterRect(control_.Caret());
  box.setWidth(CaretWidth);
  return box;
}

QRect MonitorBox::CharacterRect(MonitorPosition position) const {
  return layout_.CharacterRect(top_, viewport()->height(), position);
}

MonitorPosition MonitorBox::PositionAt(QPoint point) const { return layout_.PositionAt(top_, point); }

void MonitorBox::EnsureVisible(MonitorPosition position) {
  if (!isVisible()) return;
  const MonitorRow wanted{position.line, layout_.RowOf(position)};
  if (wanted < top_) {
    ScrollTo(wanted);
  } else if (layout_.Forward(top_, RowsInView() - 1) < wanted) {
    ScrollTo(layout_.Back(wanted, RowsInView() - 1));
  }
}

// Events -----------------------------------------------------------------------

bool MonitorBox::event(QEvent* e) {
  if (e->type() == QEvent::ShortcutOverride) {
    // Editing keys belong to the box, not to a window shortcut.
    auto* key = static_cast<QKeyEvent*>(e);
    const QKeySequence::StandardKey editing[] = {
        QKeySequence::Copy,           QKeySequence::Cut,          QKeySequence::Paste,
        QKeySequence::SelectAll,      QKeySequence::Delete,       QKeySequence::Undo,
        QKeySequence::Redo,           QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::MoveToStartOfDocument,
        QKeySequence::MoveToEndOfDocument, QKeySequence::SelectStartOfDocument,
        QKeySequence::SelectEndOfDocument, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord};
    const bool plain = (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0;
    if ((plain && key->key() < Qt::Key_Escape) ||
        std::any_of(std::begin(editing), std::end(editing), [key](auto k) { return key->matches(k); })) {
      key->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(e);
}

void MonitorBox::paintEvent(QPaintEvent* e) {
  // Painted before a queued scroll: what is painted now must not be moved.
  if (pendingDy_ != 0) fullRepaint_ = true;
  QPainter painter(viewport());
  const QRect clip = e->rect();
  // (QRegion::contains(QRect) only says they overlap.)
  if ((QRegion(viewport()->rect()) - e->region()).isEmpty()) inkRight_ = 0;
  const MonitorPosition caret = Caret();
  const MonitorPosition from = std::min(Anchor(), caret);
  const MonitorPosition to = std::max(Anchor(), caret);
  QTextCharFormat selected;
  selected.setBackground(palette().brush(QPalette::Highlight));
  selected.setForeground(palette().brush(QPalette::HighlightedText));
  const bool showCaret = caretShown_ && hasFocus();
  painter.setPen(palette().color(QPalette::Text));

  const int rowHeight = layout_.RowHeight();
  qreal y = layout_.TopY(top_) - top_.row * rowHeight;
  for (qint64 line = top_.line; line < text_.LineCount() && y <= clip.bottom(); ++line) {
    const qreal bottom = y + layout_.Rows(line) * rowHeight;
    if (bottom > clip.top()) {
      const bool selectedLine = from != to && from.line <= line && line <= to.line;
      const bool caretLine = showCaret && caret.line == line;
      qreal width = 0;
      if (!selectedLine && !caretLine) {
        const QString plain = text_.Line(line);
        if (layout_.IsPlainRow(plain, &width)) {
          layout_.DrawPlainRow(painter, plain, QPointF(Margin, y));
          inkRight_ = std::max(inkRight_, Margin + static_cast<int>(std::ceil(width)) + 2 * rowHeight);
          y = bottom;
          continue;
        }
      }
      const QTextLayout& layout = layout_.LaidOut(line);
      QList<QTextLayout::FormatRange> selections;
      if (selectedLine) {
        // A selection that goes on past the line covers its line break too.
        const qsizetype start = line == from.line ? from.column : 0;
        const qsizetype end = line == to.line ? to.column : text_.LineLength(line) + 1;
        if (end > start) {
          selections.append(
              QTextLayout::FormatRange{static_cast<int>(start), static_cast<int>(end - start), selected});
        }
      }
      layout.draw(&painter, QPointF(Margin, y), selections, clip);
      if (showCaret && caret.line == line) {
        layout.drawCursor(&painter, QPointF(Margin, y), static_cast<int>(caret.column), CaretWidth);
      }
      // Ink ends at the text, a selected line break's box or the caret; a
      // row's height more covers any overhang.
      inkRight_ = std::max(inkRight_, Margin + static_cast<int>(std::ceil(layout.maximumWidth())) + 2 * rowHeight);
    }
    y = bottom;
  }
}

void MonitorBox::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  if (TextWidth() != layout_.Width()) {
    Relayout();
  } else if (isVisible()) {
    ScrollTo(top_);
  }
}

void MonitorBox::showEvent(QShowEvent* e) {
  QAbstractScrollArea::showEvent(e);
  if (TextWidth() != layout_.Width()) {
    Relayout();
  } else {
    ScrollTo(top_);
  }
}

void MonitorBox::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) Relayout();
}

void MonitorBox::MovePage(bool down, bool select) {
  const qint64 rows = RowsInView();
  const std::optional<MonitorPosition> there = control_.RowsAway(Caret(), rows, down);
  if (there) ScrollTo(down ? layout_.Forward(top_, rows) : layout_.Back(top_, rows));
  control_.MoveCaretTo(there.value_or(down ? text_.End() : MonitorPosition{}), select);
}

void MonitorBox::keyPressEvent(QKeyEvent* e) {
  using Move = MonitorControl::Move;
  // A page move goes the rows in view the way of its row move, and scrolls the view with it.
  struct Binding {
    QKeySequence::StandardKey key;
    Move move;
    bool select;
    bool page = false;
  };
  static const Binding moves[] = {
      {QKeySequence::MoveToNextChar, Move::NextChar, false},
      {QKeySequence::MoveToPreviousChar, Move::PreviousChar, false},
      {QKeySequence::MoveToNextWord, Move::NextWord, false},
      {QKeySequence::MoveToPreviousWord, Move::PreviousWord, false},
      {QKeySequence::MoveToNextLine, Move::NextRow, false},
      {QKeySequence::MoveToPreviousLine, Move::PreviousRow, false},
      {QKeySequence::MoveToStartOfLine, Move::RowStart, false},
      {QKeySequence::MoveToEndOfLine, Move::RowEnd, false},
      {QKeySequence::MoveToStartOfDocument, Move::DocumentStart, false},
      {QKeySequence::MoveToEndOfDocument, Move::DocumentEnd, false},
      {QKeySequence::MoveToNextPage, Move::NextRow, false, true},
      {QKeySequence::MoveToPreviousPage, Move::PreviousRow, false, true},
      {QKeySequence::SelectNextChar, Move::NextChar, true},
      {QKeySequence::SelectPreviousChar, Move::PreviousChar, true},
      {QKeySequence::SelectNextWord, Move::NextWord, true},
      {QKeySequence::SelectPreviousWord, Move::PreviousWord, true},
      {QKeySequence::SelectNextLine, Move::NextRow, true},
      {QKeySequence::SelectPreviousLine, Move::PreviousRow, true},
      {QKeySequence::SelectStartOfLine, Move::RowStart, true},
      {QKeySequence::SelectEndOfLine, Move::RowEnd, true},
      {QKeySequence::SelectStartOfDocument, Move::DocumentStart, true},
      {QKeySequence::SelectEndOfDocument, Move::DocumentEnd, true},
      {QKeySequence::SelectNextPage, Move::NextRow, true, true},
      {QKeySequence::SelectPreviousPage, Move::PreviousRow, true, true},
  };
  for (const Binding& b : moves) {
    if (e->matches(b.key)) {
      if (b.page) {
        MovePage(b.move == Move::NextRow, b.select);
      } else {
        control_.MoveCaret(b.move, b.select);
      }
      e->accept();
      return;
    }
  }

  const auto deleteTo = [this](Move move) { control_.Delete(move); };
  if (e->matches(QKeySequence::Copy)) {
    Copy();
  } else if (e->matches(QKeySequence::Cut)) {
    Cut();
  } else if (e->matches(QKeySequence::Paste)) {
    Paste();
  } else if (e->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) {
    // No undo history (see the context menu).
  } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
    deleteTo(Move::NextWord);
  } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
    deleteTo(Move::PreviousWord);
  } else if (e->matches(QKeySequence::Delete) || (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier)) {
    deleteTo(Move::NextChar);
  } else if (e->key() == Qt::Key_Backspace && (e->modifiers() & ~Qt::ShiftModifier) == 0) {
    deleteTo(Move::PreviousChar);
  } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    InsertText(QStringLiteral("\n"));
  } else if (const QString typed = e->text(); !typed.isEmpty() && (typed.front().isPrint() || typed.front() == u'\t')) {
    InsertText(typed);
  } else {
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  e->accept();
}

void MonitorBox::inputMethodEvent(QInputMethodEvent* e) {
  if (!e->commitString().isEmpty() || e->replacementLength() > 0) InsertText(e->commitString());
  e->accept();
}

QVariant MonitorBox::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return static_cast<int>(Caret().column);
    case Qt::ImAnchorPosition:
      return static_cast<int>(Anchor().line == Caret().line ? Anchor().column : Caret().column);
    case Qt::ImSurroundingText:
      return text_.Line(Caret().line);
    case Qt::ImCurrentSelection:
      return SelectedText();
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void MonitorBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    control_.PasteSelectionAt(PositionAt(e->position().toPoint()));
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  control_.Click(PositionAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
  selectingWithMouse_ = true;
}

void MonitorBox::mouseMoveEvent(QMouseEvent* e) {
  if (!selectingWithMouse_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPoint point = e->position().toPoint();
  // Dragging past the top or the bottom scrolls a row at a time.
  if (point.y() < 0) {
    ScrollTo(layout_.Back(top_, 1));
  } else if (point.y() >= viewport()->height()) {
    ScrollTo(layout_.Forward(top_, 1));
  }
  SetSelection(Anchor(), PositionAt(point));
}

void MonitorBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  selectingWithMouse_ = false;
  control_.PutSelectionOnSelectionClipboard();
}

void MonitorBox::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  control_.SelectWordAt(PositionAt(e->position().toPoint()));
}

void MonitorBox::wheelEvent(QWheelEvent* e) {
  wheelRemainder_ += e->angleDelta().y();
  const int steps = wheelRemainder_ / WheelStep;
  wheelRemainder_ -= steps * WheelStep;
  const qint64 rows = static_cast<qint64>(steps) * QApplication::wheelScrollLines();
  if (rows > 0) ScrollTo(layout_.Back(top_, rows));
  if (rows < 0) ScrollTo(layout_.Forward(top_, -rows));
  e->accept();
}

void MonitorBox::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = CreateContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // From the keyboard the menu opens at the caret, as it does in a plain text edit.
  const QRect caret = CaretRect();
  const bool atCaret = e->reason() == QContextMenuEvent::Keyboard && !caret.isEmpty();
  menu->popup(atCaret ? viewport()->mapToGlobal(caret.bottomLeft()) : e->globalPos());
}

void MonitorBox::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  RestartBlink();
}

void MonitorBox::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  blink_.stop();
  caretShown_ = false;
  viewport()->update();
}

void MonitorBox::RestartBlink() {
  if (!hasFocus()) return;
  caretShown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  viewport()->update();
}

void MonitorBox::timerEvent(QTimerEvent* e) {
  if (e->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(e);
    return;
  }
  caretShown_ = !caretShown_;
  if (flushQueued_) {
    fullRepaint_ = true;
  } else {
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
  }
}

void MonitorBox::scrollContentsBy(int, int) {
  if (syncingBar_) return;
  // The bar was moved from outside (assistive technology, a test): its value is the line on top.
  const qint64 line = verticalScrollBar()->value();
  const MonitorRow end = BottomTop();
  ScrollTo(line >= end.line ? end : MonitorRow{line, 0});
}

}  // namespace ui
