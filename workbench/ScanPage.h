#pragma once
// A scan of the bus shown as a grid of the 256 addresses: answered, silent or
// failed, each with its mark and its verdict, not by colour alone.

#include <QAbstractTableModel>
#include <QWidget>
#include <array>
#include <optional>

#include "exchange/Run.h"
#include "protocol/Verdict.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace workbench {

class ScanGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int Columns = 16;
  static constexpr int Addresses = 256;

  enum class State { NotAsked, Answered, Silent, Failed };

  explicit ScanGridModel(QObject* parent = nullptr);

  void Reset();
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

  QSpinBox* first;
  QSpinBox* last;
  QSpinBox* source;
  QSpinBox* command;

 signals:
  void ScanRequested();

 private:
  ScanGridModel grid_;
  QTableView* view_;
  QPushButton* start_;
  QLabel* summary_;
};

}  // namespace workbench
