#pragma once
// The workbench: the program's second window, beside the main one. It shows
// every exchange decoded with its verdict, runs frame lists and scans on a
// worker thread, draws latency and lists the adapters. It knows nothing of
// the main window: the program connects the two through signals.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMargins>

#include "exchange/records/Summary.h"
#include <array>
#include <memory>
#include <string>

#include "exchange/records/Record.h"
#include "exchange/runs/Run.h"
#include "workbench/AdapterLease.h"
#include "workbench/Adapters.h"
#include "workbench/ExchangesPage.h"
#include "workbench/LineBar.h"
#include "workbench/Placement.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class QTabWidget;
class QTimer;

namespace workbench {

class AdaptersPage;
class BusPage;
class DevicesPage;
class ElidedLabel;
class ExchangeTableModel;
class LatencyPlots;
class LineBar;
class RunController;
class RunnerPage;
class ScanPage;

enum class Page { Exchanges, Runner, Scan, Latency, Adapters, Bus, Devices };

// The settings key of the windows' language ("ru", "en"), chosen in the
// workbench and taken at the program's next start.
inline constexpr char LanguageKey[] = "ui/language";

struct WorkbenchSetup {
  AdapterLister adapters;
  QString sysfsRoot;
  // Where the adapters page gets latency timers when the driver library has
  // them; none: from sysfs.
  LatencyQuery latencyQuery;
  // Where geometry, the last frame list and the run settings are kept; the
  // window does not own it. Null: nothing is kept.
  QSettings* settings = nullptr;
  // The exchange table's records, when they outlive the window (the main
  // window's Sends are recorded before it first opens). Null: its own.
  ExchangeTableModel* exchanges = nullptr;
  // Where the window's few messages go (a run's device errors, a file that
  // cannot be written). Null: a message box.
  MessagePresenter message;
};

class WorkbenchWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit WorkbenchWindow(WorkbenchSetup setup, QWidget* parent = nullptr);
  ~WorkbenchWindow() override;

  // Shows the window on the page, raised and, unless told otherwise, active.
  void ShowPage(Page page, bool activate = true);
  Page CurrentPage() const;
  // Before it first shows: stands beside the main window (its frame) on that
  // window's screen, never over `keepClear` (its controls, on the screen)
  // where the screen has room, unless it kept a place of its own. `frame` is
  // the window manager's frame around a window's inside (the main window's
  // tells it; FrameEstimate where none is known yet).
  void PlaceBeside(const QRect& mainFrame, const QList<QRect>& keepClear = {},
                   const QMargins& frame = FrameEstimate());
  // Whether the window, not yet shown, can stand wholly on the main window's
  // screen clear of `keepClear`, or keeps a place of its own.
  bool FitsBeside(const QRect& mainFrame, const QList<QRect>& keepClear,
                  const QMargins& frame = FrameEstimate()) const;
  // A window manager's frame as most draw it: a caption and thin borders.
  static QMargins FrameEstimate();

  // Starts the runner's frame list, or a scan of the scan page's range, on
  // the adapter named in the window's adapter box, at the adapter bar's line.
  // False when the list or the line is refused or a run is already going.
  // A run whose adapter goes away waits for it to come back (the status line
  // says so) until Stop.
  bool StartRun();
  bool StartScan();
  // The run ends after the exchange in progress.
  void StopRun();
  bool Running() const;
  // The run waits for its adapter to come back.
  bool AdapterWaiting() const { return waiting_; }
  static QString AdapterWaitText();

  // What the current (or last) run has done so far.
  const exchange::RunSummary& Counts() const { return counts_; }
  QString ProgressText() const;
  QString AdapterText() const;
  void SetAdapterText(const QString& text);

  ExchangeTableModel& Exchanges() const { return *model_; }
  ExchangesPage& ExchangeTable() const { return *exchangesPage_; }
  RunnerPage& Runner() const { return *runner_; }
  ScanPage& Scan() const { return *scan_; }
  AdaptersPage& Adapters() const { return *adapters_; }
  BusPage& Bus() const { return *bus_; }
  DevicesPage& Devices() const { return *devices_; }
  LineBar& Line() const { return *line_; }
  LatencyPlots& Plots() const { return *plots_; }
  RunController& Controller() const { return *controller_; }
  // The one adapter every run, scan, capture, serve and the main window's
  // Send take in turn.
  AdapterLease& Lease() const { return *lease_; }

  // The tooltip the main window's Send button shows during a run.
  static QString RunOwnsAdapterText();

 signals:
  // A job of the workbench took the adapter, or gave it back.
  void RunActiveChanged(bool active, const QString& reason);
  // One exchange of a run: the two monitor lines, as the main window's Send
  // writes them.
  void ExchangeLines(const std::string& sent, const std::string& reply);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool StartPlan(exchange::RunPlan plan, bool scan);
  void LeaseChanged(bool held, LeaseHolder holder, const QString& reason);
  void TakeRecords(const std::vector<exchange::Record>& records);
  void RunFinished(bool stopped);
  void UpdateProgress();
  // A capture or serving in the status line, in place of the last run's.
  void ShowJobStatus(const QString& text);
  void UpdateVerdictCounts();
  void FillAdapterBox(const QList<AdapterInfo>& adapters);
  // The key the adapter bar keeps the line under for the adapter named now.
  QString LineKey() const;
  void RecallLine();
  void RememberLine();
  // The bar's line for a page starting now, kept for its adapter.
  std::optional<LineChoice> StartingLine(QString& error);
  // `details`, the driver's own words, as the box's secondary part.
  void Message(const QString& caption, const QString& text, const QString& details = {});
  void TakeNotices(const QStringList& notices, quint32 madeBaud);
  void RestoreSettings();
  void SaveSettings() const;
  void ScrollPages();
  PlacementRequest PlacementFor(const QRect& mainFrame, const QList<QRect>& keepClear, const QMargins& frame) const;
  bool KeepsItsPlace() const;

  WorkbenchSetup setup_;
  std::unique_ptr<ExchangeTableModel> ownModel_;
  ExchangeTableModel* model_;
  // Made before every page that takes it.
  AdapterLease* lease_;
  RunController* controller_;
  BusPage* bus_ = nullptr;
  DevicesPage* devices_ = nullptr;

  QTabWidget* tabs_;
  QComboBox* adapterBox_;
  LineBar* line_;
  QComboBox* languageBox_;
  ExchangesPage* exchangesPage_;
  RunnerPage* runner_;
  ScanPage* scan_;
  LatencyPlots* plots_;
  QLabel* verdictCounts_;
  AdaptersPage* adapters_;
  QProgressBar* progress_;
  ElidedLabel* progressText_;
  QPushButton* stop_;
  QTimer* placeSave_ = nullptr;

  exchange::RunSummary counts_;
  std::uint64_t deviceErrors_ = 0;
  bool scanning_ = false;
  bool waiting_ = false;
  // The run lost its adapter once it had it.
  bool lost_ = false;
  std::uint32_t askedBaud_ = 0;
  // The adapter whose line the bar shows, and whether the adapter box is
  // being refilled (its text comes back as it was).
  QString lineKey_;
  bool refilling_ = false;
  bool placeRestored_ = false;
  QString firstFailure_;
  QElapsedTimer runClock_;
};

}  // namespace workbench
