#include "workbench/ExchangeTableModel.h"

#include <QBrush>
#include <QDateTime>
#include <algorithm>

#include "protocol/Line.h"
#include "workbench/HexString.h"
#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

constexpr double UsPerMs = 1000.0;


protocol::Verdict VerdictOf(const RecordStore::View& view) { return view.judgement->verdict; }

}  // namespace

bool VerdictFilter::Accepts(protocol::Verdict v) const {
  switch (kind) {
    case Kind::All:
      return true;
    case Kind::Failed:
      return v != protocol::Verdict::Ok;
    case Kind::Only:
      return v == verdict;
  }
  return true;
}

ExchangeTableModel::ExchangeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void ExchangeTableModel::Append(const exchange::Record& record) { Append(std::span(&record, 1)); }

// Qt needs the row range before the model changes, so accepted records are counted in a first
// pass. With 5 rows showing and 3 records of which 2 pass, rows 5 to 6 are announced.
void ExchangeTableModel::Append(std::span<const exchange::Record> records) {
  if (records.empty()) return;
  const std::size_t first = store_.Size();
  int accepted = 0;
  for (const exchange::Record& record : records) accepted += filter_.Accepts(record.Verdict());
  const int rows = rowCount();
  if (accepted > 0) beginInsertRows({}, rows, rows + accepted - 1);
  for (const exchange::Record& record : records) {
    if (filter_.kind != VerdictFilter::Kind::All && filter_.Accepts(record.Verdict())) {
      // Taken before the store grows, so Size() is the index this record is about to get.
      shown_.push_back(static_cast<std::uint32_t>(store_.Size()));
    }
    store_.Append(record);
  }
  if (accepted > 0) endInsertRows();
  // Sent even when the filter hides the whole batch, and it carries store positions, not rows.
  emit RecordsAdded(first, records.size());
}

void ExchangeTableModel::AppendWindowSend(const exchange::Record& record, std::int64_t readUs) {
  if (readUs >= 0) sendReads_.emplace_back(store_.Size(), readUs);
  Append(record);
}

std::optional<std::int64_t> ExchangeTableModel::WindowSendRead(std::size_t place) const {
  const auto at = std::lower_bound(sendReads_.begin(), sendReads_.end(), place,
                                   [](const auto& send, std::size_t p) { return send.first < p; });
  if (at == sendReads_.end() || at->first != place) return std::nullopt;
  return at->second;
}

void ExchangeTableModel::Clear() {
  beginResetModel();
  store_.Clear();
  shown_.clear();
  sendReads_.clear();
  endResetModel();
}

void ExchangeTableModel::SetFilter(const VerdictFilter& filter) {
  if (filter == filter_) return;
  // A new filter can change any row, so the model is reset rather than patched; the early return
  // above spares views that reset when nothing changed.
  beginResetModel();
  filter_ = filter;
  shown_.clear();
  if (filter_.kind != VerdictFilter::Kind::All) {
    for (std::size_t i = 0; i < store_.Size(); ++i) {
      if (filter_.Accepts(VerdictOf(store_.At(i)))) shown_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  endResetModel();
}

// The row is not checked here, so callers must pass one below rowCount().
std::size_t ExchangeTableModel::RecordOfRow(int row) const {
  return filter_.kind == VerdictFilter::Kind::All ? static_cast<std::size_t>(row) : shown_[static_cast<std::size_t>(row)];
}

int ExchangeTableModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children; a table model reports 0 rows under a valid parent.
  if (parent.isValid()) return 0;
  return static_cast<int>(filter_.kind == VerdictFilter::Kind::All ? store_.Size() : shown_.size());
}

int ExchangeTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString ExchangeTableModel::Text(std::size_t place, const RecordStore::View& view, int column) const {
  const protocol::FrameView request = protocol::ReadFrame(view.request);
  const bool whole = request.state == protocol::FrameState::Whole;
  switch (column) {
    case TimeColumn:
      return QDateTime::fromMSecsSinceEpoch(view.timeMs).toString(QStringLiteral("HH:mm:ss.zzz"));
    case AdapterColumn:
      return QString::fromStdString(*view.adapter);
    case ToColumn:
      return whole ? QString::number(request.header.destination) : QString();
    case FromColumn:
      return whole ? QString::number(request.header.source) : QString();
    case TransactionColumn:
      return whole ? QString::number(request.header.transaction) : QString();
    case CommandColumn:
      return whole ? QString::number(request.header.command) : QString();
    case ExtensionColumn:
      return whole ? QString::number(request.header.extension) : QString();
    case DataColumn:
      return HexString(request.data);
    case ReplyDataColumn:
      return HexString(protocol::ReplyData(*view.reply, view.received));
    case ChecksumColumn:
      if (view.reply->state != protocol::ReplyState::Frame) return QString();
      return view.reply->checksumOk ? tr("верна") : tr("неверна");
    case VerdictColumn:
      return VerdictText(VerdictOf(view));
    case LatencyColumn:
      if (view.completeUs != exchange::NotSeen) return tr("%1 мс").arg(view.completeUs / UsPerMs, 0, 'f', 2);
      if (view.reply->state == protocol::ReplyState::Frame) {
        if (const std::optional<std::int64_t> read = WindowSendRead(place)) {
          return tr("≤ %1 мс").arg(static_cast<double>(*read) / UsPerMs, 0, 'f', 2);
        }
      }
      return QStringLiteral("—");
    default:
      return QString();
  }
}

QVariant ExchangeTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const std::size_t place = RecordOfRow(index.row());
  const RecordStore::View view = store_.At(place);
  const protocol::Verdict verdict = VerdictOf(view);
  switch (role) {
    case Qt::DisplayRole:
      return Text(place, view, index.column());
    case Qt::DecorationRole:
      if (index.column() != VerdictColumn) return {};
      if (!iconsMade_) {
        for (std::size_t v = 0; v < protocol::VerdictCount; ++v) icons_[v] = VerdictIcon(static_cast<protocol::Verdict>(v));
        iconsMade_ = true;
      }
      return icons_[static_cast<std::size_t>(verdict)];
    case Qt::BackgroundRole:
      if (index.column() == VerdictColumn) return QBrush(VerdictColor(verdict));
      return {};
    case Qt::ForegroundRole:
      // The verdict's pale colours need dark text on any palette.
      if (index.column() == VerdictColumn) return QBrush(Qt::black);
      return {};
    case Qt::ToolTipRole: {
      QString tip = QString::fromLatin1(protocol::VerdictName(verdict).data(),
                                        static_cast<qsizetype>(protocol::VerdictName(verdict).size()));
      if (view.failure) tip += u'\n' + QString::fromStdString(view.failure->Text());
      if (index.column() == LatencyColumn && view.completeUs == exchange::NotSeen && WindowSendRead(place)) {
        tip += u'\n' + tr("«Отправить» ждёт %1 мс и читает ответ один раз: ответ пришёл не позже.")
                            .arg(protocol::WindowReplyWindow.count());
      }
      return tip;
    }
    default:
      return {};
  }
}

QVariant ExchangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1 as displayed, so under a filter the number is not the record's place
  // in the store.
  if (orientation == Qt::Vertical) return section + 1;
  switch (section) {
    case TimeColumn:
      return tr("Время");
    case AdapterColumn:
      return tr("Адаптер");
    case ToColumn:
      return tr("Кому");
    case FromColumn:
      return tr("Кто");
    case TransactionColumn:
      return tr("Транзакция");
    case CommandColumn:
      return tr("Команда");
    case ExtensionColumn:
      return tr("Расширение");
    case DataColumn:
      return tr("Данные");
    case ReplyDataColumn:
      return tr("Данные ответа");
    case ChecksumColumn:
      return tr("Контр. сумма");
    case VerdictColumn:
      return tr("Итог");
    case LatencyColumn:
      return tr("Задержка");
    default:
      return {};
  }
}

}  // namespace workbench
