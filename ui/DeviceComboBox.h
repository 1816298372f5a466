#pragma once
// The device box: an editable combo box whose items keep the exact bytes of
// the device descriptions they show, and which reports every drop-down
// before its list opens.

#include <QComboBox>
#include <string>

namespace ui {

class DeviceComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit DeviceComboBox(QWidget* parent = nullptr);

  // Adds an item for a description as the driver gave it (any bytes).
  void AddDescription(const std::string& description);

  // The text in the box as the bytes the open call gets: the chosen item's own
  // bytes while its text stands unedited, otherwise the typed text as UTF-8.
  std::string DescriptionBytes() const;

  void showPopup() override;

 signals:
  // Emitted before the list opens; the list shows what the handlers left.
  void dropDown();
};

}  // namespace ui
