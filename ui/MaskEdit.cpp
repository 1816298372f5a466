#include "ui/MaskEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <array>
#include <utility>

namespace ui {
namespace {

constexpr QChar EmptyPosition = u'0';

MaskEdit::Beeper& CurrentBeeper() {
  static MaskEdit::Beeper beeper = [] { QApplication::beep(); };
  return beeper;
}

// Keys that move the caret or the selection, or copy; the line edit's own
// handling of them cannot change the text.
bool IsNavigation(QKeyEvent* event) {
  static constexpr std::array keys = {
      QKeySequence::MoveToNextChar,      QKeySequence::MoveToPreviousChar,    QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,  QKeySequence::MoveToStartOfLine,     QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToStartOfBlock,  QKeySequence::MoveToEndOfBlock,      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextChar,        QKeySequence::SelectPreviousChar,
      QKeySequence::SelectNextWord,      QKeySequence::SelectPreviousWord,    QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,     QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,
      QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument, QKeySequence::SelectAll,
      QKeySequence::Copy,
  };
  for (const auto key : keys) {
    if (event->matches(key)) return true;
  }
  return false;
}

bool IsDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

MaskEdit::MaskEdit(int positions, QWidget* parent) : QLineEdit(parent), positions_(positions) {
  QLineEdit::setText(QString(positions_, EmptyPosition));
  // Drops and input-method compositions would insert text past the rules below.
  setAcceptDrops(false);
  setDragEnabled(false);
  setAttribute(Qt::WA_InputMethodEnabled, false);
}

MaskEdit::Beeper MaskEdit::SetBeeper(Beeper beeper) {
  if (!beeper) beeper = [] { QApplication::beep(); };
  return std::exchange(CurrentBeeper(), std::move(beeper));
}

void MaskEdit::WriteText(const QString& text) {
  QLineEdit::setText(text);
  emit changed();
}

void MaskEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cut)) {
    CutSelection();
  } else if (event->matches(QKeySequence::Paste)) {
    PasteText(QGuiApplication::clipboard()->text());
  } else if (IsNavigation(event)) {
    QLineEdit::keyPressEvent(event);
    return;
  } else if (event->key() == Qt::Key_Backspace) {
    ClearBackward();
  } else if (event->key() == Qt::Key_Delete) {
    ClearForward();
  } else if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    // An undo could bring back a text the rules never allowed; there is
    // nothing to undo in a field of fixed positions anyway.
  } else if (event->text().isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) ||
             !event->text().at(0).isPrint()) {
    // Enter, Escape and function keys belong to the window, not the field.
    event->ignore();
    return;
  } else {
    TypeCharacters(event->text());
  }
  event->accept();
}

void MaskEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Entered from the keyboard or by the program: the next digit starts over.
  // A click places the caret, and getting the window back keeps what was there.
  switch (event->reason()) {
    case Qt::MouseFocusReason:
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
      break;
    default:
      selectAll();
  }
}

void MaskEdit::contextMenuEvent(QContextMenuEvent* event) {
  // The line edit's own menu deletes and undoes past the position rules.
  QMenu menu(this);
  const bool selected = hasSelectedText();
  menu.addAction(tr("Cut"), this, &MaskEdit::CutSelection)->setEnabled(selected);
  menu.addAction(tr("Copy"), this, &QLineEdit::copy)->setEnabled(selected);
  menu.addAction(tr("Paste"), this, [this] { PasteText(QGuiApplication::clipboard()->text()); })
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &QLineEdit::selectAll)->setEnabled(!text().isEmpty());
  menu.exec(event->globalPos());
}

void MaskEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
    deselect();
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    PasteText(clipboard->text(QClipboard::Selection));
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void MaskEdit::inputMethodEvent(QInputMethodEvent* event) {
  TypeCharacters(event->commitString());
  event->accept();
}

void MaskEdit::TypeCharacters(const QString& typed) {
  for (const char32_t c : typed.toUcs4()) {
    if (IsDigit(c)) {
      TypeDigit(QChar(static_cast<char16_t>(c)));
    } else {
      Refuse();
    }
  }
}

void MaskEdit::TypeDigit(QChar digit) {
  QString t = text();
  const int at = hasSelectedText() ? ClearSelection(t) : cursorPosition();
  if (at < t.size()) {
    t[at] = digit;
  } else if (at < positions_) {
    t.append(digit);
  } else {
    Refuse();
    return;
  }
  Commit(t, at + 1);
}

void MaskEdit::ClearBackward() {
  QString t = text();
  if (hasSelectedText()) {
    Commit(t, ClearSelection(t));
    return;
  }
  const int at = cursorPosition() - 1;
  if (at < 0) return;
  t[at] = EmptyPosition;
  Commit(t, at);
}

void MaskEdit::ClearForward() {
  QString t = text();
  if (hasSelectedText()) {
    Commit(t, ClearSelection(t));
    return;
  }
  const int at = cursorPosition();
  if (at >= t.size()) return;
  t[at] = EmptyPosition;
  Commit(t, at);
}

void MaskEdit::CutSelection() {
  if (!hasSelectedText()) return;
  QGuiApplication::clipboard()->setText(selectedText());
  QString t = text();
  Commit(t, ClearSelection(t));
}

void MaskEdit::PasteText(const QString& pasted) {
  if (pasted.isEmpty() && !hasSelectedText()) return;
  QString t = text();
  int at = hasSelectedText() ? ClearSelection(t) : cursorPosition();
  for (const char32_t c : pasted.toUcs4()) {
    if (at >= positions_) break;
    const QChar digit = IsDigit(c) ? QChar(static_cast<char16_t>(c)) : EmptyPosition;
    if (at < t.size()) {
      t[at] = digit;
    } else {
      t.append(digit);
    }
    ++at;
  }
  Commit(t, at);
}

void MaskEdit::Refuse() { CurrentBeeper()(); }

int MaskEdit::ClearSelection(QString& t) const {
  const int start = selectionStart();
  const int end = std::min<int>(start + static_cast<int>(selectedText().size()), static_cast<int>(t.size()));
  for (int i = start; i < end; ++i) t[i] = EmptyPosition;
  // A shorter text the program wrote gets all its positions back once the
  // selection reaches its end.
  if (end >= t.size() && t.size() < positions_) t = t.leftJustified(positions_, EmptyPosition);
  return start;
}

void MaskEdit::Commit(const QString& t, int caret) {
  QLineEdit::setText(t);
  setCursorPosition(caret);
  emit changed();
}

}  // namespace ui
