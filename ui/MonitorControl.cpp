/*
 * Moves the caret and selection, runs the clipboard commands and edits the text, announcing the
 * results by signals. Apart from Append and Clear, which change the text themselves, edits end in
 * Replace: it signals while the old text is still there, changes it, drops the laid-out lines and
 * puts the caret after the new text. Moved only works out a target; MoveCaret and MoveCaretTo
 * apply it through SetSelection, which clamps both ends. The vertical moves share goalX_, which
 * RowsAway fills when it is negative and which other caret moves, clicks and Replace set back to
 * -1.
 */
#include "ui/MonitorControl.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextLayout>
#include <algorithm>
#include <utility>

#include "ui/MonitorLayout.h"

namespace ui {
namespace {

#ifdef Q_OS_WIN
constexpr QStringView PlatformLineBreak = u"\r\n";
#else
constexpr QStringView PlatformLineBreak = u"\n";
#endif

// Underscore joins a word and other punctuation ends it, so "rx_1-ok" holds two words.
bool IsWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

}  // namespace

MonitorControl::MonitorControl(MonitorText& text, MonitorLayout& layout, QObject* parent)
    : QObject(parent), text_(text), layout_(layout) {}

QString MonitorControl::SelectedText() const { return text_.Text(anchor_, caret_, u"\n"); }

void MonitorControl::SetSelection(MonitorPosition anchor, MonitorPosition caret) {
  const auto clamp = [this](MonitorPosition p) {
    p.line = std::clamp<qint64>(p.line, 0, text_.LineCount() - 1);
    p.column = std::clamp<qsizetype>(p.column, 0, text_.LineLength(p.line));
    return p;
  };
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  anchor_ = clamp(anchor);
  caret_ = clamp(caret);
  NotifyCaret(oldCaret, oldAnchor);
}

// The selection counts as moved when there was one before or is one now, and either end changed. A
// bare caret going from column 2 to 3 gives CaretMoved(false) and cursorPositionChanged; a
// selection from 1 to 3 collapsing onto its caret at 3 gives CaretMoved(true) and
// selectionChanged, but no cursorPositionChanged.
void MonitorControl::NotifyCaret(MonitorPosition oldCaret, MonitorPosition oldAnchor) {
  const bool selectionMoved =
      (oldCaret != oldAnchor || caret_ != anchor_) && (oldCaret != caret_ || oldAnchor != anchor_);
  if (oldCaret == caret_ && !selectionMoved) return;
  emit CaretMoved(selectionMoved);
  if (selectionMoved) emit selectionChanged();
  if (oldCaret != caret_) emit cursorPositionChanged();
}

MonitorControl::Appended MonitorControl::Append(std::string_view line) {
  // Taken before the text grows, since both ends are compared with the old end to decide whether
  // they follow it.
  const MonitorPosition end = text_.End();
  const Appended appended{end.line, caret_ == end, anchor_ == end, text_.IsEmpty()};
  // The empty box's one line is the one that changes.
  if (appended.wasEmpty) layout_.ForgetLayouts();
  text_.Append(line);
  const MonitorPosition newEnd = text_.End();
  // Both ends are updated before any signal goes out, so a listener that asks for the caret gets
  // its new place.
  if (appended.caretMoved) caret_ = newEnd;
  if (appended.anchorMoved) anchor_ = newEnd;
  emit LineAppended(end, newEnd);
  emit textChanged();
  if (appended.caretMoved) emit cursorPositionChanged();
  return appended;
}

void MonitorControl::Copy() {
  if (!HasSelection()) return;
  QGuiApplication::clipboard()->setText(text_.Text(anchor_, caret_, PlatformLineBreak));
}

// Copy has to come first: deleting collapses the selection, and nothing would be left to copy.
void MonitorControl::Cut() {
  if (!HasSelection()) return;
  Copy();
  DeleteSelection();
}

void MonitorControl::Paste() {
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  if (pasted == nullptr || !pasted->hasText()) return;
  InsertText(pasted->text());
}

bool MonitorControl::CanPaste() const {
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  return clip != nullptr && clip->hasText();
}

void MonitorControl::DeleteSelection() {
  if (HasSelection()) Replace(anchor_, caret_, QString());
}

// The caret ends up at the end of the text, but no VisibilityRequested goes out, so the view is
// not asked to scroll there.
void MonitorControl::SelectAll() { SetSelection({0, 0}, text_.End()); }

void MonitorControl::Clear() {
  const bool wasEmpty = text_.IsEmpty();
  // Sent before the text goes, so that a listener can still read what these positions span. It
  // goes out for an empty box too, while textChanged does not.
  emit Replacing({0, 0}, text_.End());
  text_.Clear();
  layout_.ForgetLayouts();
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  // The old ends may point to lines that no longer exist, so they are reset before Replaced lets
  // listeners look at them.
  caret_ = anchor_ = {};
  emit Replaced({}, {});
  if (!wasEmpty) emit textChanged();
  NotifyCaret(oldCaret, oldAnchor);
}

void MonitorControl::InsertText(const QString& text) { Replace(anchor_, caret_, text); }

// The ends may come in either order, as an anchor can lie after its caret: (2,5) and (1,3) are
// swapped so that from is (1,3). Replacing nothing with nothing returns before any signal. The
// positions are not clamped here, unlike in SetSelection.
void MonitorControl::Replace(MonitorPosition from, MonitorPosition to, const QString& text) {
  if (to < from) std::swap(from, to);
  if (from == to && text.isEmpty()) return;
  emit Replacing(from, to);
  const MonitorPosition oldCaret = caret_;
  const MonitorPosition oldAnchor = anchor_;
  text_.Remove(from, to);
  // Removal starts at from and leaves what precedes it alone, so from is still the right place to
  // insert.
  const MonitorPosition end = text_.Insert(from, text);
  // Laid-out lines are kept by line number, and an edit can change both a line's text and the
  // numbers of those after it.
  layout_.ForgetLayouts();
  caret_ = anchor_ = end;
  goalX_ = -1;
  emit Replaced(from, end);
  emit textChanged();
  NotifyCaret(oldCaret, oldAnchor);
  emit VisibilityRequested();
}

void MonitorControl::Delete(Move move) {
  if (HasSelection()) {
    DeleteSelection();
  } else {
    const MonitorPosition from = caret_;
    Replace(from, Moved(from, move), QString());
  }
}

// Skips separators to the left, then the word before them: in "ab  cd", column 4 leads to 0. It
// stays on its line; Moved handles column 0 itself.
MonitorPosition MonitorControl::WordStart(MonitorPosition at) const {
  const QString line = text_.Line(at.line);
  qsizetype c = at.column;
  while (c > 0 && !IsWordCharacter(line[c - 1])) --c;
  while (c > 0 && IsWordCharacter(line[c - 1])) --c;
  return {at.line, c};
}

// Skips the rest of the word, then the separators after it, so it lands on the next word's start:
// in "ab  cd", column 0 leads to 4. In the last word it stops at the line's end.
MonitorPosition MonitorControl::WordEnd(MonitorPosition at) const {
  const QString line = text_.Line(at.line);
  qsizetype c = at.column;
  while (c < line.size() && IsWordCharacter(line[c])) ++c;
  while (c < line.size() && !IsWordCharacter(line[c])) ++c;
  return {at.line, c};
}

MonitorPosition MonitorControl::Moved(MonitorPosition p, Move move) {
  const qint64 last = text_.LineCount() - 1;
  const qsizetype length = text_.LineLength(p.line);
  switch (move) {
    case Move::NextChar:
      if (p.column < length) {
        const QString line = text_.Line(p.line);
        ++p.column;
        // Never stops inside a surrogate pair: with such a pair at columns 1 and 2, the caret goes
        // from 1 straight to 3, and PreviousChar goes from 3 back to 1.
        if (p.column < length && line[p.column].isLowSurrogate()) ++p.column;
        return p;
      }
      return p.line < last ? MonitorPosition{p.line + 1, 0} : p;
    case Move::PreviousChar:
      if (p.column > 0) {
        const QString line = text_.Line(p.line);
        --p.column;
        if (p.column > 0 && line[p.column].isLowSurrogate()) --p.column;
        return p;
      }
      return p.line > 0 ? MonitorPosition{p.line - 1, text_.LineLength(p.line - 1)} : p;
    case Move::NextWord:
      if (p.column == length) return p.line < last ? MonitorPosition{p.line + 1, 0} : p;
      return WordEnd(p);
    case Move::PreviousWord:
      if (p.column == 0) return p.line > 0 ? MonitorPosition{p.line - 1, text_.LineLength(p.line - 1)} : p;
      return WordStart(p);
    case Move::DocumentStart:
      return {};
    case Move::DocumentEnd:
      return text_.End();
    case Move::RowStart:
    case Move::RowEnd: {
      QTextLayout layout;
      layout_.LayOut(layout, p.line);
      const QTextLine row = layout.lineForTextPosition(static_cast<int>(p.column));
      if (!row.isValid()) return p;
      if (move == Move::RowStart) return {p.line, row.textStart()};
      // If "hello " is a wrapped row, this gives 6, but column 6 already belongs to the next row,
      // so End has to stop at 5.
      qsizetype end = row.textStart() + row.textLength();
      // A wrapped row ends before the space it was broken at.
      if (row.lineNumber() < layout.lineCount() - 1 && end > 0 && layout.text()[end - 1].isSpace()) --end;
      return {p.line, end};
    }
    case Move::NextRow:
    case Move::PreviousRow: {
      const bool down = move == Move::NextRow;
      // With no further row, Down goes to the end of the text and Up to its start.
      return RowsAway(p, 1, down).value_or(down ? text_.End() : MonitorPosition{});
    }
  }
  return p;
}

std::optional<MonitorPosition> MonitorControl::RowsAway(MonitorPosition from, qint64 rows, bool down) {
  QTextLayout layout;
  layout_.LayOut(layout, from.line);
  const QTextLine row = layout.lineForTextPosition(static_cast<int>(from.column));
  // Measured on the first vertical move only, so a caret at x 80 that passes through a short line
  // comes back to 80 on the next long one.
  if (goalX_ < 0) goalX_ = row.cursorToX(static_cast<int>(from.column));
  const MonitorRow here{from.line, row.lineNumber()};
  const MonitorRow there = down ? layout_.Forward(here, rows) : layout_.Back(here, rows);
  // Forward and Back stop at the last and first row, so asking for 20 rows when 5 remain still
  // gives a place; none is returned only from the outermost row itself.
  if (there == here) return std::nullopt;
  QTextLayout target;
  layout_.LayOut(target, there.line);
  return MonitorPosition{there.line, target.lineAt(there.row).xToCursor(goalX_)};
}

void MonitorControl::MoveCaret(Move move, bool select) {
  if (move != Move::NextRow && move != Move::PreviousRow) goalX_ = -1;
  MonitorPosition target;
  if (!select && HasSelection() && (move == Move::NextChar || move == Move::PreviousChar)) {
    // With a selection from column 2 to 6, the left arrow goes to 2 and the right one to 6,
    // whichever end is the caret.
    target = move == Move::NextChar ? std::max(anchor_, caret_) : std::min(anchor_, caret_);
  } else {
    target = Moved(caret_, move);
  }
  MoveCaretTo(target, select);
}

// Leaves goalX_ alone, so repeated moves through RowsAway keep their x.
void MonitorControl::MoveCaretTo(MonitorPosition target, bool select) {
  SetSelection(select ? anchor_ : target, target);
  emit VisibilityRequested();
}

void MonitorControl::Click(MonitorPosition at, bool extend) {
  goalX_ = -1;
  SetSelection(extend ? anchor_ : at, at);
}

// With no word character on either side, both ends stay at the given column and the selection is
// empty. The column must lie within the line, as it is used as an index before SetSelection clamps
// it.
void MonitorControl::SelectWordAt(MonitorPosition at) {
  const QString line = text_.Line(at.line);
  qsizetype start = at.column;
  qsizetype end = at.column;
  while (start > 0 && IsWordCharacter(line[start - 1])) --start;
  while (end < line.size() && IsWordCharacter(line[end])) ++end;
  SetSelection({at.line, start}, {at.line, end});
  PutSelectionOnSelectionClipboard();
}

void MonitorControl::PasteSelectionAt(MonitorPosition at) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return;
  // Collapses the selection first, as InsertText would otherwise replace the selected text instead
  // of inserting at the click.
  SetCaret(at);
  InsertText(clipboard->text(QClipboard::Selection));
}

void MonitorControl::PutSelectionOnSelectionClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // An empty selection leaves the system's selection text as it was.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

}  // namespace ui
