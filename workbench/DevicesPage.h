#pragma once
// The devices page ("Устройства"): stands in for devices on the adapter, by a
// device table opened from a file, with each rule's matches counted live,
// and what the served line heard (answered, faulted, dropped).
//
// Serving runs on a thread of its own, which holds the device layer until it
// is stopped; the page looks at its counts a few times a second.

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "exchange/serve/Serve.h"
#include "sim/DeviceModel.h"
#include "workbench/LineBar.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace workbench {

class DevicesPage : public QWidget {
  Q_OBJECT

 public:
  // `adapter` names the adapter to serve on (the window's adapter box).
  explicit DevicesPage(std::function<QString()> adapter, QWidget* parent = nullptr);
  ~DevicesPage() override;

  // Reads the table; false with the reason shown (FILE:LINE:COLUMN) when it
  // cannot. Not while serving.
  bool OpenTable(const QString& path);
  // Starts serving on the adapter at the line the source gives; false with
  // the reason shown (a setting the adapter cannot make among them).
  bool Start();
  void Stop();
  bool Serving() const { return worker_.joinable(); }

  int Rules() const { return static_cast<int>(rules_.size()); }
  // How often the rule has matched, as the page last showed it.
  std::uint64_t MatchesOf(int rule) const;
  QString StatusText() const;
  // The driver's words behind the last failure ("Подробности: ..."); empty
  // when it gave none.
  QString Details() const;
  QTableWidget& Table() const { return *table_; }

  static QString PageTitle() { return tr("Устройства"); }
  static QString ServingOwnsAdapterText() { return tr("Идёт ответ за устройства: адаптер занят до его конца."); }
  // Why the adapter cannot be served now (a run or a capture holds the device
  // layer), or nothing.
  void SetBusyCheck(std::function<QString()> busy) { busy_ = std::move(busy); }
  // Where serving takes its line from; the window's line unless told.
  void SetLineSource(LineSource line) { line_ = line ? std::move(line) : FixedLine(); }

 signals:
  void ServingActiveChanged(bool active);

 private:
  struct Snapshot {
    std::mutex mutex;
    std::vector<std::uint64_t> matches;
    exchange::ServeCounts counts;
    std::string failure;
  };
  void ChooseTable();
  void Refresh();
  void UpdateButtons();
  void FillTable();

  std::function<QString()> adapter_;
  std::function<QString()> busy_;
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
  QTimer* timer_ = nullptr;

  std::shared_ptr<Snapshot> snapshot_;
  std::atomic<bool> stopRequested_{false};
  std::thread worker_;
};

}  // namespace workbench
