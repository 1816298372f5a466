#pragma once
// The adapters panel: every attached adapter with its port, USB serial number
// and, on Linux, the driver's latency timer, flagged when it is too long for
// the reply window. Follows plugging and unplugging with a light poll of the
// USB serial ports; the main window's device box is never touched.

#include <QWidget>

#include "workbench/Adapters.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace workbench {

class AdaptersPage : public QWidget {
  Q_OBJECT

 public:
  AdaptersPage(AdapterLister lister, QString sysfsRoot, QWidget* parent = nullptr);

  // Lists the adapters afresh.
  void Refresh();
  // Lists them again if a USB serial port came or went since the last
  // listing; runs every second while the panel shows.
  void Poll();

  // The warning shown under the list; empty when every timer is fine.
  QString WarningText() const;

 signals:
  // After every listing.
  void Listed(const QList<workbench::AdapterInfo>& adapters);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // What changes when an adapter comes or goes: the USB serial ports' names.
  QString PortSignature() const;

  AdapterLister lister_;
  QString sysfsRoot_;
  QString signature_;
  bool listed_ = false;
  QTableWidget* table_;
  QLabel* warning_;
  QLineEdit* rule_;
  QPushButton* copyRule_;
  QTimer* poll_;
};

}  // namespace workbench
