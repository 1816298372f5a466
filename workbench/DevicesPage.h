#pragma once
// The devices page ("Устройства"): stands in for devices on the adapter, by a
// device table opened from a file, with each rule's matches counted live,
// and what the served line heard (answered, faulted, dropped).
//
// Serving runs on the page's job harness, holding the window's adapter lease
// until it is stopped; the page looks at its counts a few times a second. An
// adapter that goes away is one row of the page's outages, waited for until
// it is back (another row) or until Остановить. The table is read there too,
// off the window's thread, so a file that is slow to read freezes nothing.

#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "exchange/lists/DeviceTable.h"
#include "exchange/serve/Serve.h"
#include "sim/DeviceModel.h"
#include "workbench/AdapterLease.h"
#include "workbench/JobHarness.h"
#include "workbench/LineBar.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace workbench {

class DevicesPage : public QWidget {
  Q_OBJECT

 public:
  // `adapter` names the adapter to serve on (the window's adapter box).
  explicit DevicesPage(std::function<QString()> adapter, QWidget* parent = nullptr);
  ~DevicesPage() override;

  // Starts reading the table off the window's thread; TableRead tells how
  // it went (the reason shown, FILE:LINE:COLUMN, when it could not). False
  // while serving or reading.
  bool OpenTable(const QString& path);
  bool ReadingTable() const { return job_ == Job::Reading; }
  // Starts serving on the adapter at the line the source gives; false with
  // the reason shown (a setting the adapter cannot make among them).
  bool Start();
  void Stop();
  // From the start until serving has ended, a wait for the adapter included.
  bool Serving() const { return job_ == Job::Serving; }
  // Serving waits for its adapter to come back.
  bool AdapterWaiting() const { return waiting_; }
  // The outage rows: adapter gone, adapter back.
  int Outages() const;
  QString OutageRow(int row) const;

  int Rules() const { return static_cast<int>(rules_.size()); }
  // What the line has heard, as the page last showed it.
  const exchange::ServeCounts& Counts() const { return counts_; }
  // How often the rule has matched, as the page last showed it.
  std::uint64_t MatchesOf(int rule) const;
  QString StatusText() const;
  // The driver's words behind the last failure ("Подробности: ..."); empty
  // when it gave none.
  QString Details() const;
  QTableWidget& Table() const { return *table_; }

  static QString PageTitle() { return tr("Устройства"); }
  static QString ServingOwnsAdapterText() { return tr("Идёт ответ за устройства: адаптер занят до его конца."); }
  // The window's adapter lease, taken for serving (none: the page is alone
  // with the device layer).
  void SetLease(AdapterLease* lease) { lease_ = lease; }
  // Where serving takes its line from; the window's line unless told.
  void SetLineSource(LineSource line) { line_ = line ? std::move(line) : FixedLine(); }

 signals:
  void ServingActiveChanged(bool active);
  // A table read has ended: whether the page now has it.
  void TableRead(bool read);

 private:
  enum class Job { None, Reading, Serving };
  struct Outage {
    AdapterOutage outage;
    std::int64_t wallMs = 0;
  };
  // What the worker hands over: serving's counts and outages, or the table
  // it read.
  struct Snapshot {
    std::vector<std::uint64_t> matches;
    exchange::ServeCounts counts;
    std::string failure;
    std::vector<Outage> outages;
    std::optional<exchange::DeviceTable> table;
    std::string tableError;
  };
  void ChooseTable();
  void Refresh();
  void Serve(exchange::Server& server);
  void Ended();
  void TableEnded();
  void UpdateButtons();
  void FillTable();

  std::function<QString()> adapter_;
  AdapterLease* lease_ = nullptr;
  LineSource line_ = FixedLine();
  // The line being served, for the status.
  QString lineText_;
  // What the adapter made of the rate, when not what was asked.
  QString madeRate_;
  std::vector<sim::AnswerRule> rules_;
  QString tablePath_;
  std::vector<std::string> warnings_;
  QString failure_;
  std::vector<std::uint64_t> shown_;
  exchange::ServeCounts counts_;

  QPushButton* open_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* path_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* details_ = nullptr;
  void SetDetails(const QString& details);
  QTableWidget* table_ = nullptr;
  QListWidget* outages_ = nullptr;
  QString readingPath_;
  Job job_ = Job::None;
  bool waiting_ = false;

  JobBatch<Snapshot> batch_;
  // Last: its worker, which fills the batch, ends before the batch goes.
  JobHarness harness_;
};

}  // namespace workbench
