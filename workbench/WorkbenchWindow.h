#pragma once
// The workbench: the program's second window, beside the main one. It shows
// every exchange decoded with its verdict, runs frame lists and scans on a
// worker thread, draws latency and lists the adapters. It knows nothing of
// the main window: the program connects the two through signals.

#include <QMainWindow>
#include <memory>

#include "workbench/Adapters.h"

class QSettings;
class QTabWidget;

namespace workbench {

class AdaptersPage;
class LatencyPlots;

enum class Page { Exchanges, Runner, Scan, Latency, Adapters };

struct WorkbenchSetup {
  AdapterLister adapters;
  QString sysfsRoot;
  // Where geometry, the last frame list and the run settings are kept; the
  // window does not own it.
  QSettings* settings = nullptr;
};

class WorkbenchWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit WorkbenchWindow(WorkbenchSetup setup, QWidget* parent = nullptr);
  ~WorkbenchWindow() override;

  // Shows the window on the page, raised and, unless told otherwise, active.
  void ShowPage(Page page, bool activate = true);
  Page CurrentPage() const;

  AdaptersPage& Adapters() const { return *adapters_; }
  LatencyPlots& Plots() const { return *plots_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void RestoreSettings();
  void SaveSettings() const;

  WorkbenchSetup setup_;
  QTabWidget* tabs_;
  AdaptersPage* adapters_;
  LatencyPlots* plots_;
};

}  // namespace workbench
