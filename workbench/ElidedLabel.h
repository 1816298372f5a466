#pragma once
// A one-line label that fits any width: what does not fit is cut off with an
// ellipsis, and the whole text stays in the tooltip and the accessible
// description, so a narrow window loses nothing of it.

#include <QLabel>

namespace workbench {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }
  bool Elided() const { return text() != full_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  QString full_;
};

}  // namespace workbench
