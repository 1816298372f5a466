#pragma once
// The monitor's caret, selection and clipboard, and the editing commands the
// operator gives through them, over the text and its layout (no widget). It
// keeps the layout in step with its edits and tells its view, by signals,
// what changed: the view repaints, scrolls and reports to assistive
// technology.

#include <QObject>
#include <QString>
#include <optional>
#include <string_view>

#include "ui/MonitorText.h"

namespace ui {

class MonitorLayout;

class MonitorControl : public QObject {
  Q_OBJECT

 public:
  // Where the caret goes, as the keys move it (a page is the view's).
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
    DocumentEnd
  };

  // What an append did, for the view to repaint.
  struct Appended {
    // The line that was last before it.
    qint64 previousLastLine = 0;
    bool caretMoved = false;
    bool anchorMoved = false;
    // The empty box's one line took it.
    bool wasEmpty = false;
  };

  MonitorControl(MonitorText& text, MonitorLayout& layout, QObject* parent = nullptr);

  MonitorPosition Caret() const { return caret_; }
  MonitorPosition Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  // The selected text, lines joined with LF.
  QString SelectedText() const;
  // Both ends are kept inside the text.
  void SetSelection(MonitorPosition anchor, MonitorPosition caret);
  void SetCaret(MonitorPosition caret) { SetSelection(caret, caret); }

  // Adds a line after the last one (an empty box takes it as its one line). A
  // caret or selection end at the very end moves on with it; one anywhere else
  // stays on its text.
  Appended Append(std::string_view line);

  void Copy();
  void Cut();
  void Paste();
  bool CanPaste() const;
  void DeleteSelection();
  void SelectAll();
  void Clear();
  // Puts text in place of the selection, or at the caret, and leaves the caret after it.
  void InsertText(const QString& text);
  void Replace(MonitorPosition from, MonitorPosition to, const QString& text);
  // Deletes the selection, or else from the caret to where the move takes it.
  void Delete(Move move);

  // Where a move takes a position. Moves between rows keep the caret's x.
  MonitorPosition Moved(MonitorPosition from, Move move);
  // Moves the caret, or with select its free end; an arrow without select
  // leaves a selection at its end in that direction.
  void MoveCaret(Move move, bool select);
  // The place `rows` rows further down or up at the x the caret keeps, or
  // none when there is no other row that way.
  std::optional<MonitorPosition> RowsAway(MonitorPosition from, qint64 rows, bool down);
  // Moves the caret (or its free end) to a place found with RowsAway.
  void MoveCaretTo(MonitorPosition target, bool select);

  // A click: the caret there, or with extend the free end.
  void Click(MonitorPosition at, bool extend);
  // A double click: the word there.
  void SelectWordAt(MonitorPosition at);
  // A middle click: the system's selection text put in there, where the system has one.
  void PasteSelectionAt(MonitorPosition at);
  void PutSelectionOnSelectionClipboard();

 signals:
  // Text between two positions is about to go (it is still there).
  void Replacing(MonitorPosition from, MonitorPosition to);
  // In its place text now runs from `from` to `end`: after Replacing, or after Clear with both at the start.
  void Replaced(MonitorPosition from, MonitorPosition end);
  // A line went on after the end that was at `from`.
  void LineAppended(MonitorPosition from, MonitorPosition end);
  // The caret or the selection moved; before selectionChanged and cursorPositionChanged.
  void CaretMoved(bool selectionMoved);
  // The caret should be brought into view.
  void VisibilityRequested();
  void textChanged();
  void selectionChanged();
  void cursorPositionChanged();

 private:
  MonitorPosition WordStart(MonitorPosition at) const;
  MonitorPosition WordEnd(MonitorPosition at) const;
  void NotifyCaret(MonitorPosition oldCaret, MonitorPosition oldAnchor);

  MonitorText& text_;
  MonitorLayout& layout_;
  MonitorPosition caret_;
  MonitorPosition anchor_;
  // The x the caret keeps while it moves up and down, or negative.
  qreal goalX_ = -1;
};

}  // namespace ui
