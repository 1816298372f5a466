#pragma once
// A header field: a fixed number of digit positions edited in place. Every
// position always holds a digit, keys other than digits are refused with a
// beep, and every change of the text emits changed(), the field's OnChange.

#include <QLineEdit>
#include <QString>
#include <functional>

class QContextMenuEvent;
class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;

namespace ui {

class MaskEdit : public QLineEdit {
  Q_OBJECT

 public:
  // `positions` digit positions, shown as "0" while empty.
  explicit MaskEdit(int positions, QWidget* parent = nullptr);

  int Positions() const { return positions_; }

  // Replaces the whole text exactly as given (no padding, no cut) and runs the
  // change handler before returning. This is how the program writes a field.
  void WriteText(const QString& text);

  // The refusal sound. QApplication::beep by default; tests count refusals.
  using Beeper = std::function<void()>;
  static Beeper SetBeeper(Beeper beeper);

 signals:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  // Each digit typed in turn; anything else is refused with a beep.
  void TypeCharacters(const QString& typed);
  // The editing operations; each changes the text at most once and runs the
  // change handler when it did.
  void TypeDigit(QChar digit);
  void ClearBackward();
  void ClearForward();
  void CutSelection();
  void PasteText(const QString& pasted);
  void Refuse();

  // Puts "0" into the selected positions; returns the first of them.
  int ClearSelection(QString& text) const;
  void Commit(const QString& text, int caret);

  int positions_;
};

}  // namespace ui
