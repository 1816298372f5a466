#include "workbench/BusPage.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>
#include <mutex>

#include "exchange/capture/CaptureFields.h"
#include "exchange/capture/CaptureSink.h"
#include "exchange/records/Escape.h"
#include "workbench/FileDialogs.h"
#include "workbench/HexDump.h"
#include "workbench/OpenFailure.h"

namespace workbench {

namespace {

using namespace std::chrono_literals;

// How often the page takes what the capture heard, and how long one read
// waits at most (so a stop comes soon).
constexpr auto TakePeriod = 100ms;
constexpr auto ReadSlice = 50ms;
constexpr int MaxGap = 100'000;
constexpr char CaptureFileName[] = "capture.pcapng";

enum Column { TimeColumn, GapColumn, FromColumn, ToColumn, TransactionColumn, CommandColumn, DataColumn, VerdictColumn,
              ColumnCount };

QString Micros(protocol::CaptureTime t) {
  return QString::number(static_cast<double>(t.count()) / 1e9, 'f', 6);
}

bool WholeFrame(const protocol::SplitEvent& e) {
  return e.kind == protocol::SplitKind::Frame && e.verdict != protocol::FrameVerdict::Partial;
}

}  // namespace

// The rows of the table: the newest MaxBusRows records.
class BusTableModel final : public QAbstractTableModel {
 public:
  explicit BusTableModel(QObject* parent) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
      case TimeColumn: return BusPage::tr("Время, с");
      case GapColumn: return BusPage::tr("Пауза, мс");
      case FromColumn: return BusPage::tr("От");
      case ToColumn: return BusPage::tr("Кому");
      case TransactionColumn: return BusPage::tr("Транзакция");
      case CommandColumn: return BusPage::tr("Команда");
      case DataColumn: return BusPage::tr("Данные");
      case VerdictColumn: return BusPage::tr("Вердикт");
      default: return {};
    }
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const protocol::SplitEvent& e = rows_[static_cast<std::size_t>(index.row())].event;
    const bool whole = WholeFrame(e);
    const auto header = [&] { return e.Frame().header; };
    switch (index.column()) {
      case TimeColumn: return Micros(e.start);
      case GapColumn: return e.gap ? QString::number(static_cast<double>(e.gap->count()) / 1e6, 'f', 3) : QString();
      case FromColumn: return whole ? QVariant(header().source) : QVariant();
      case ToColumn: return whole ? QVariant(header().destination) : QVariant();
      case TransactionColumn: return whole ? QVariant(header().transaction) : QVariant();
      case CommandColumn: return whole ? QVariant(header().command) : QVariant();
      case DataColumn:
        return QString::fromStdString(exchange::HexBytes(whole ? e.Frame().data : std::span<const std::uint8_t>(e.bytes)));
      case VerdictColumn: {
        QString verdict = QString::fromUtf8(protocol::SplitEventName(e));
        if (const std::string flags = exchange::CaptureFlagsText(e); !flags.empty()) {
          verdict += QStringLiteral(" [%1]").arg(QString::fromStdString(flags));
        }
        return verdict;
      }
      default: return {};
    }
  }

  void Append(std::vector<exchange::CaptureRecord>& records) {
    if (records.empty()) return;
    const std::size_t overflow = rows_.size() + records.size() > MaxBusRows ? rows_.size() + records.size() - MaxBusRows : 0;
    if (overflow > 0) {
      const std::size_t drop = std::min(overflow, rows_.size());
      if (drop > 0) {
        beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
        endRemoveRows();
      }
      if (records.size() > MaxBusRows) records.erase(records.begin(), records.end() - MaxBusRows);
    }
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + records.size()) - 1);
    for (exchange::CaptureRecord& r : records) rows_.push_back(std::move(r));
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }
  const exchange::CaptureRecord& At(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

 private:
  std::deque<exchange::CaptureRecord> rows_;
};

// What the capture thread hands over to the page.
struct BusPage::Batch {
  std::mutex mutex;
  std::vector<exchange::CaptureRecord> records;
  exchange::PairingCounts counts;
  std::string hint;
  std::string failure;
  bool done = false;
};

BusPage::BusPage(std::function<QString()> adapter, QWidget* parent, QString wireshark)
    : QWidget(parent), adapter_(std::move(adapter)), wireshark_(std::move(wireshark)) {
  setObjectName(QStringLiteral("busPage"));
  if (wireshark_.isEmpty()) wireshark_ = QStandardPaths::findExecutable(QStringLiteral("wireshark"));

  gap_ = new QSpinBox(this);
  gap_->setObjectName(QStringLiteral("busGap"));
  gap_->setRange(0, MaxGap);
  gap_->setValue(static_cast<int>(protocol::DefaultIdleCharacters));
  gap_->setAccessibleName(tr("Пауза конца кадра, символов"));

  start_ = new QPushButton(tr("Слушать"), this);
  start_->setObjectName(QStringLiteral("busStart"));
  start_->setAccessibleName(tr("Начать прослушивание шины"));
  stop_ = new QPushButton(tr("Стоп"), this);
  stop_->setObjectName(QStringLiteral("busStop"));
  stop_->setAccessibleName(tr("Остановить прослушивание"));
  stop_->setEnabled(false);
  pause_ = new QPushButton(tr("Пауза"), this);
  pause_->setObjectName(QStringLiteral("busPause"));
  pause_->setAccessibleName(tr("Пауза таблицы"));
  pause_->setCheckable(true);
  clear_ = new QPushButton(tr("Очистить"), this);
  clear_->setObjectName(QStringLiteral("busClear"));
  clear_->setAccessibleName(tr("Очистить таблицу"));
  save_ = new QPushButton(tr("Сохранить pcapng…"), this);
  save_->setObjectName(QStringLiteral("busSave"));
  save_->setAccessibleName(tr("Сохранить запись в файл pcapng"));
  save_->setEnabled(false);
  open_ = new QPushButton(tr("Открыть в Wireshark"), this);
  open_->setObjectName(QStringLiteral("busWireshark"));
  open_->setAccessibleName(tr("Открыть запись в Wireshark"));
  open_->setEnabled(false);
  open_->setVisible(!wireshark_.isEmpty());

  auto* gapLabel = new QLabel(tr("Пауза, символов:"), this);
  gapLabel->setBuddy(gap_);
  auto* controls = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{gapLabel, gap_, start_, stop_, pause_, clear_, save_, open_}) {
    controls->addWidget(w);
  }
  controls->addStretch(1);

  countsLabel_ = new QLabel(this);
  countsLabel_->setObjectName(QStringLiteral("busCounts"));
  countsLabel_->setAccessibleName(tr("Счётчики шины"));
  warning_ = new QLabel(this);
  warning_->setObjectName(QStringLiteral("busWarning"));
  warning_->setAccessibleName(tr("Предупреждение о настройке линии"));
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("color: #a04000"));

  model_ = new BusTableModel(this);
  table_ = new QTableView(this);
  table_->setObjectName(QStringLiteral("busTable"));
  table_->setAccessibleName(tr("Кадры на шине"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  dump_ = new QTextBrowser(this);
  dump_->setObjectName(QStringLiteral("busDump"));
  dump_->setAccessibleName(tr("Байты выбранного кадра"));
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(table_);
  split->addWidget(dump_);
  split->setStretchFactor(0, 3);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(countsLabel_);
  layout->addWidget(warning_);
  layout->addWidget(split, 1);

  timer_ = new QTimer(this);
  timer_->setInterval(TakePeriod);
  connect(timer_, &QTimer::timeout, this, &BusPage::Take);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, &BusPage::Stop);
  connect(pause_, &QPushButton::toggled, this, &BusPage::SetPaused);
  connect(clear_, &QPushButton::clicked, this, &BusPage::Clear);
  connect(save_, &QPushButton::clicked, this, &BusPage::SaveAs);
  connect(open_, &QPushButton::clicked, this, &BusPage::OpenInWireshark);
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &BusPage::ShowSelected);
  UpdateStatus();
}

BusPage::~BusPage() { Stop(); }

QString BusPage::CaptureFile() const { return file_; }
int BusPage::Rows() const { return model_->rowCount(); }
const exchange::CaptureRecord& BusPage::RecordAt(int row) const { return model_->At(row); }
QString BusPage::DumpText() const { return dump_->toPlainText(); }
QString BusPage::WarningText() const { return warning_->text(); }

bool BusPage::Start() {
  if (Capturing()) return false;
  if (const QString busy = busy_ ? busy_() : QString(); !busy.isEmpty()) {
    failure_ = busy;
    UpdateStatus();
    return false;
  }
  exchange::CaptureSettings settings;
  settings.device = adapter_ ? adapter_().toStdString() : std::string();
  if (settings.device.empty()) {
    failure_ = tr("Адаптер не выбран.");
    UpdateStatus();
    return false;
  }
  // Listening never writes: of the bar's setting only the rate and the
  // framing count here.
  QString lineError;
  const std::optional<LineChoice> line = line_(lineError);
  if (!line) {
    failure_ = lineError;
    UpdateStatus();
    return false;
  }
  settings.line = line->line;
  settings.idleCharacters = static_cast<unsigned>(gap_->value());

  auto capture = std::make_shared<exchange::Capture>(settings);
  std::string error;
  if (!capture->Open(error)) {
    // Listening never switches the transmitter: only the line is in question.
    LineChoice listening = *line;
    listening.direction = protocol::Direction::Auto;
    const OpenFailureText why = OpenFailure(QString::fromStdString(settings.device), listening, error);
    failure_ = why.text + u'\n' + tr("Подробности: %1").arg(why.details);
    UpdateStatus();
    return false;
  }
  folder_ = std::make_unique<QTemporaryDir>();
  file_ = folder_->isValid() ? folder_->filePath(QString::fromLatin1(CaptureFileName)) : QString();
  header_ = capture->Header();
  asked_ = settings.line.baud;
  failure_.clear();
  hint_.clear();
  counts_ = {};
  batch_ = std::make_shared<Batch>();
  stopRequested_.store(false);
  worker_ = std::thread([this, capture] { Work(capture); });
  timer_->start();
  UpdateStatus();
  emit CaptureActiveChanged(true);
  return true;
}

// On the capture thread: reads until stopped, every record into the capture
// sink (the pcapng file, as listen writes it) and the batch.
void BusPage::Work(std::shared_ptr<exchange::Capture> capture) {
  std::unique_ptr<exchange::CaptureSink> sink;
  std::string failure;
  if (!file_.isEmpty()) {
    exchange::PcapStatus status;
    sink = exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(capture->Header(), file_.toStdString()), status);
    if (!sink) failure = status.reason;
  }
  const auto written = [&](const exchange::PcapStatus& st) {
    if (!st && failure.empty()) failure = st.reason;
  };
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  const auto hand = [&] {
    if (sink) {
      written(sink->Add(records));
      written(sink->FlushIfDue());
    }
    std::lock_guard lock(batch_->mutex);
    batch_->records.insert(batch_->records.end(), std::make_move_iterator(records.begin()),
                           std::make_move_iterator(records.end()));
    batch_->counts = capture->Counts();
    if (capture->Heard() >= exchange::LineCheckAfter) batch_->hint = capture->LineHint();
    if (!failure.empty()) batch_->failure = failure;
    records.clear();
    exchanges.clear();
  };
  while (!stopRequested_.load()) {
    std::string error;
    const bool ok = capture->Step(std::chrono::steady_clock::now() + ReadSlice, records, exchanges, error);
    if (!ok && failure.empty()) failure = error;
    hand();
    if (!ok) break;
  }
  if (capture->IsOpen()) capture->Finish(records, exchanges);
  hand();
  if (sink) written(sink->Finish());
  std::lock_guard lock(batch_->mutex);
  if (!failure.empty()) batch_->failure = failure;
  batch_->done = true;
}

void BusPage::Take() {
  if (!batch_) return;
  std::vector<exchange::CaptureRecord> records;
  bool done = false;
  {
    std::lock_guard lock(batch_->mutex);
    records.swap(batch_->records);
    counts_ = batch_->counts;
    hint_ = QString::fromStdString(batch_->hint);
    if (!batch_->failure.empty()) failure_ = QString::fromStdString(batch_->failure);
    done = batch_->done;
  }
  if (paused_) {
    hidden_ += records.size();
  } else {
    model_->Append(records);
  }
  if (done && worker_.joinable()) {
    worker_.join();
    timer_->stop();
    emit CaptureActiveChanged(false);
  }
  UpdateStatus();
}

void BusPage::Stop() {
  if (!worker_.joinable()) return;
  stopRequested_.store(true);
  worker_.join();
  Take();
  timer_->stop();
  UpdateStatus();
  emit CaptureActiveChanged(false);
}

void BusPage::SetPaused(bool paused) {
  paused_ = paused;
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  if (!paused) hidden_ = 0;
  UpdateStatus();
}

void BusPage::Clear() {
  model_->Clear();
  hidden_ = 0;
  dump_->clear();
  UpdateStatus();
}

bool BusPage::SaveTo(const QString& path, QString& error) {
  if (file_.isEmpty() || !QFile::exists(file_)) {
    error = tr("Записи ещё нет.");
    return false;
  }
  if (QFile::exists(path) && !QFile::remove(path)) {
    error = tr("Не удалось заменить %1.").arg(path);
    return false;
  }
  QFile source(file_);
  if (!source.copy(path)) {
    error = tr("Не удалось записать %1: %2").arg(path, source.errorString());
    return false;
  }
  return true;
}

void BusPage::SaveAs() {
  const QString path = SaveFileName(this, tr("Сохранить запись шины"), QStringLiteral("bus.pcapng"),
                                     tr("Захват pcapng (*.pcapng)"));
  if (path.isEmpty()) return;
  QString error;
  if (!SaveTo(path, error)) failure_ = error;
  UpdateStatus();
}

void BusPage::OpenInWireshark() {
  if (wireshark_.isEmpty() || file_.isEmpty()) return;
  // Wireshark follows the growing file from where it was flushed.
  if (!QProcess::startDetached(wireshark_, {file_})) failure_ = tr("Не удалось запустить %1.").arg(wireshark_);
  UpdateStatus();
}

void BusPage::ShowSelected() {
  const QModelIndex current = table_->selectionModel()->currentIndex();
  if (!current.isValid()) {
    dump_->clear();
    return;
  }
  const exchange::CaptureRecord& r = model_->At(current.row());
  const protocol::SplitEvent& e = r.event;
  const QString title = tr("Запись %1: %2, %3 с").arg(r.sequence).arg(QString::fromUtf8(protocol::SplitEventName(e)), Micros(e.start));
  dump_->setHtml(HeardBytesHtml(e.bytes, e.kind == protocol::SplitKind::Frame,
                                e.verdict == protocol::FrameVerdict::Partial, title));
}

void BusPage::UpdateStatus() {
  const bool capturing = Capturing();
  start_->setEnabled(!capturing);
  stop_->setEnabled(capturing);
  gap_->setEnabled(!capturing);
  const bool haveFile = !file_.isEmpty();
  save_->setEnabled(haveFile);
  open_->setEnabled(haveFile && !wireshark_.isEmpty());
  const exchange::PairingCounts& n = counts_;
  QString text = tr("Кадров: %1 (верных %2, с ошибкой суммы %3, неполных %4), шум: %5, разрывов: %6, "
                    "обменов: %7, без ответа: %8, верных сумм: %9%")
                     .arg(n.Frames())
                     .arg(n.ok)
                     .arg(n.badChecksum)
                     .arg(n.partial)
                     .arg(n.noise)
                     .arg(n.breaks)
                     .arg(n.answered + n.badReplies)
                     .arg(n.noReply)
                     .arg(n.ValidShare() * 100, 0, 'f', 1);
  if (paused_) text += tr(" · пауза: не показано %1").arg(hidden_);
  countsLabel_->setText(text);
  QStringList warnings;
  if (!failure_.isEmpty()) warnings << failure_;
  if (!hint_.isEmpty()) warnings << hint_;
  if (capturing) {
    if (const QString made = LineBar::MadeRateText(asked_, header_.line.baud); !made.isEmpty()) warnings << made;
  }
  if (header_.LatencyTooHigh()) {
    warnings << tr("Таймер задержки адаптера %1 мс (больше %2 мс): времена и паузы известны лишь с такой точностью.")
                    .arg(*header_.latencyTimerMs)
                    .arg(exchange::CaptureLatencyLimitMs);
  }
  if (capturing && (header_.marks == d2xx::CaptureMarks::None || header_.marks == d2xx::CaptureMarks::ErrorsNoBreaks)) {
    warnings << tr("Этот драйвер не отмечает разрывы: разрыв читается как байт 0x00.");
  }
  warning_->setText(warnings.join(QLatin1Char('\n')));
}

}  // namespace workbench
