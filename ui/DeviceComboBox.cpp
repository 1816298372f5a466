#include "ui/DeviceComboBox.h"

#include <QByteArray>
#include <QVariant>

namespace ui {
namespace {

constexpr int DescriptionRole = Qt::UserRole;

}  // namespace

DeviceComboBox::DeviceComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Enter in the box must not add the typed text to the list.
  setInsertPolicy(QComboBox::NoInsert);
  // What the operator types is what Send opens: no completion from the list
  // ("RS485" must not turn into "RS485 Simulator A").
  setCompleter(nullptr);
}

void DeviceComboBox::AddDescription(const std::string& description) {
  const QByteArray bytes(description.data(), static_cast<qsizetype>(description.size()));
  addItem(QString::fromUtf8(bytes), bytes);
}

std::string DeviceComboBox::DescriptionBytes() const {
  const int index = currentIndex();
  if (index >= 0 && currentText() == itemText(index)) {
    const QByteArray bytes = itemData(index, DescriptionRole).toByteArray();
    return bytes.toStdString();
  }
  return currentText().toStdString();
}

void DeviceComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

}  // namespace ui
