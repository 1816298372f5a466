#pragma once
// The exchange table: one row per exchange, newest last, over a compact record
// store. Rows are filtered by verdict inside the model (a list of the shown
// records' places), so a million rows stay fast to append and to filter.

#include <QAbstractTableModel>
#include <QIcon>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "exchange/records/Record.h"
#include "workbench/RecordStore.h"

namespace workbench {

// Which records the table shows.
struct VerdictFilter {
  enum class Kind { All, Failed, Only };
  Kind kind = Kind::All;
  protocol::Verdict verdict = protocol::Verdict::Ok;  // for Only

  bool Accepts(protocol::Verdict v) const;
  bool operator==(const VerdictFilter&) const = default;
};

class ExchangeTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    TimeColumn,
    AdapterColumn,
    ToColumn,
    FromColumn,
    TransactionColumn,
    CommandColumn,
    ExtensionColumn,
    DataColumn,
    ReplyDataColumn,
    ChecksumColumn,
    VerdictColumn,
    LatencyColumn,
    ColumnCount
  };

  explicit ExchangeTableModel(QObject* parent = nullptr);

  void Append(const exchange::Record& record);
  // One insertion for the whole batch.
  void Append(std::span<const exchange::Record> records);
  // One of the main window's Sends. It reads its reply once, `readUs` after
  // its write (when its window is over), and takes no timings of its own: a
  // whole reply had come by then, which is what its latency shows.
  void AppendWindowSend(const exchange::Record& record, std::int64_t readUs);
  void Clear();

  void SetFilter(const VerdictFilter& filter);
  const VerdictFilter& Filter() const { return filter_; }

  const RecordStore& Store() const { return store_; }
  // The store's place of a shown row.
  std::size_t RecordOfRow(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 signals:
  // Records were added to the store (shown or not).
  void RecordsAdded(std::size_t first, std::size_t count);

 private:
  QString Text(std::size_t place, const RecordStore::View& view, int column) const;
  // When the Send at the store's place read its reply; none for a run's.
  std::optional<std::int64_t> WindowSendRead(std::size_t place) const;

  RecordStore store_;
  VerdictFilter filter_;
  // Shown records' places; unused while every record is shown.
  std::vector<std::uint32_t> shown_;
  // The main window's Sends by their place in the store, in order, with when
  // each read its reply.
  std::vector<std::pair<std::size_t, std::int64_t>> sendReads_;
  // Made when first shown: the style's icons look through the icon theme,
  // which the program's start does not wait for.
  mutable std::array<QIcon, protocol::VerdictCount> icons_;
  mutable bool iconsMade_ = false;
};

}  // namespace workbench
