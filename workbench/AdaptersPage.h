#pragma once
// The adapters panel: every attached adapter with its port, USB serial number
// and its latency timer (from sysfs under the kernel driver on Linux, or from
// the driver library itself), flagged when it is too long for the reply
// window. Follows plugging and unplugging with a light poll of the USB serial
// ports; the main window's device box is never touched.

#include <QWidget>

#include "workbench/Adapters.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

namespace workbench {

class AdaptersPage : public QWidget {
  Q_OBJECT

 public:
  // With a query, each refresh asks the driver library for the timers instead
  // of reading sysfs.
  AdaptersPage(AdapterLister lister, QString sysfsRoot, LatencyQuery query = {}, QWidget* parent = nullptr);

  // Lists the adapters afresh.
  void Refresh();
  // Lists them again if a USB serial port came or went since the last
  // listing; runs every second while the panel shows.
  void Poll();

  // While a run owns the adapters none is opened for its timer; when the run
  // ends, a panel that shows lists them again.
  void SetRunActive(bool active);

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
  // Fills the timer cell of one adapter; returns its warning, if any.
  QString ShowTimer(const AdapterInfo& adapter, QTableWidgetItem& item) const;

  AdapterLister lister_;
  QString sysfsRoot_;
  LatencyQuery query_;
  bool runActive_ = false;
  QString signature_;
  bool listed_ = false;
  QTableWidget* table_;
  QLabel* warning_;
  QLineEdit* rule_;
  QPushButton* copyRule_;
  QTimer* poll_;
};

}  // namespace workbench
