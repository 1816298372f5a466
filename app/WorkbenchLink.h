#pragma once
// Wires the main window and the workbench. Neither window includes the other:
// the main window asks for the workbench and reports its Sends; the workbench
// hands each run exchange's monitor lines back and says when a run owns the
// adapter. The exchange table's records live here from the start, so the
// main window's Sends are recorded before the workbench first opens; the
// window itself is made on first use, so start-up does not pay for it.

#include <QObject>
#include <memory>
#include <vector>

#include "app/StartOptions.h"
#include "device/D2XXUnit.h"
#include "workbench/Adapters.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/WorkbenchWindow.h"

namespace ui {
class TForm1;
}

namespace app {

// The adapters the panel lists for the bus the program runs on.
workbench::AdapterLister AdapterListerFor(BusChoice bus);
// Where the panel reads the latency timers on that bus: the driver library
// (vendor library, simulated bus) or, with none, sysfs.
workbench::LatencyQuery LatencyQueryFor(BusChoice bus);

class WorkbenchLink : public QObject {
  Q_OBJECT

 public:
  // Taps the device layer's error sink (installed before) to see which of a
  // Send's calls failed; puts it back when destroyed.
  WorkbenchLink(ui::TForm1& form, workbench::WorkbenchSetup setup);
  ~WorkbenchLink() override;

  // Opens the workbench on a page, making it first if need be.
  void Open(workbench::Page page, bool activate = true);

  // The workbench window, made if need be.
  workbench::WorkbenchWindow& Window();
  bool HasWindow() const { return window_ != nullptr; }
  workbench::ExchangeTableModel& Exchanges() { return exchanges_; }

 private:
  void SendStarted();
  void SendFinished();
  // Places the workbench beside the main window, once, before it first shows.
  void Place();

  ui::TForm1& form_;
  workbench::WorkbenchSetup setup_;
  workbench::ExchangeTableModel exchanges_;
  std::unique_ptr<workbench::WorkbenchWindow> window_;
  D2XXUnit::ErrorSink previousSink_;
  std::vector<D2XXUnit::ErrorBox> sendFailures_;
  // The workbench's adapter, held by the Send in progress.
  workbench::AdapterLease::Hold sendHold_;
  bool sending_ = false;
  bool placed_ = false;
  bool waitingForFrame_ = false;
  bool frameWaitOver_ = false;
  std::int64_t sendTimeMs_ = 0;
};

}  // namespace app
