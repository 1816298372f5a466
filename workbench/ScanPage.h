#pragma once
// A scan of the bus shown as a grid of the 256 addresses: answered, silent or
// failed, each with its mark and its verdict, not by colour alone.

#include <QAbstractTableModel>
#include <QWidget>
#include <array>
#include <optional>

#include "exchange/runs/Run.h"
#include "protocol/Verdict.h"

class QLabel;
class QPushButton;
class QSettings;
class QSpinBox;
class QTableView;

namespace workbench {

class ScanGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Addresses on a row: 16 where the page is wide enough, 8 where it is
  // not (the workbench beside the main window on a laptop screen).
  static constexpr int WideColumns = 16;
  static constexpr int NarrowColumns = 8;
  static constexpr int Addresses = 256;

  enum class State { NotAsked, Answered, Silent, Failed };

  explicit ScanGridModel(QObject* parent = nullptr);

  void Reset();
  // Lays the addresses out so many to a row: WideColumns or NarrowColumns.
  void SetColumns(int columns);
  int Columns() const { return columns_; }
  void SetResult(std::uint8_t address, protocol::Verdict verdict);
  State StateOf(std::uint8_t address) const;
  // The addresses that answered, in order.
  std::vector<std::uint8_t> Answered() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::array<std::optional<protocol::Verdict>, Addresses> results_{};
  int columns_ = WideColumns;
};

class ScanPage : public QWidget {
  Q_OBJECT

 public:
  explicit ScanPage(QWidget* parent = nullptr);

  ScanGridModel& Grid() { return grid_; }
  // One request per address of the range, expecting a reply.
  std::vector<exchange::RunRequest> Requests() const;
  void SetRunning(bool running);
  void UpdateSummary();
  // The range asked, first to last, either way round.
  void SetRange(int first, int last);

  // The page's settings, kept between sessions under "scan/".
  void Save(QSettings& settings) const;
  void Restore(const QSettings& settings);

 signals:
  void ScanRequested();
  // A setting was changed by the user.
  void Changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // As many addresses to a row as the grid shows without scrolling sideways.
  void FitColumns();

  QSpinBox* first_;
  QSpinBox* last_;
  QSpinBox* source_;
  QSpinBox* command_;
  bool filling_ = false;
  ScanGridModel grid_;
  QTableView* view_;
  QPushButton* start_;
  QLabel* summary_;
};

}  // namespace workbench
