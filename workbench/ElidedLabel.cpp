/*
 * Keeps the whole text in full_ and gives QLabel only the part that fits, refitting when the text
 * or the width changes. Size hints take their width from the font and full_, not from the cut
 * text.
 */
#include "workbench/ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace workbench {

namespace {

// The narrowest the label asks for: a few characters and the ellipsis.
constexpr int MinimumCharacters = 8;

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Plain text keeps markup characters literal, so the measured width is that of the text drawn.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Ignored lets a layout set the width without regard to the hint.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::SetFullText(const QString& text) {
  if (text == full_ && !full_.isEmpty()) return;
  full_ = text;
  setAccessibleDescription(full_);
  Fit();
  updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.averageCharWidth() * MinimumCharacters, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // Measuring the cut text instead would shrink the hint after each cut.
  return {metrics.horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(), QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Fit();
}

void ElidedLabel::Fit() {
  const QFontMetrics metrics(font());
  const int room = contentsRect().width() - 2 * margin();
  const QString shown = metrics.horizontalAdvance(full_) <= room ? full_ : metrics.elidedText(full_, Qt::ElideRight, room);
  // Setting unchanged text is skipped, as setText can trigger another layout pass during a resize.
  if (shown != text()) setText(shown);
  setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace workbench
