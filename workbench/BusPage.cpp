#include "workbench/BusPage.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <deque>
#include <filesystem>

#include "exchange/capture/CaptureFields.h"
#include "exchange/capture/CaptureSink.h"
#include "exchange/records/Escape.h"
#include "exchange/session/Reconnect.h"
#include "workbench/CaptureFolder.h"
#include "workbench/FileDialogs.h"
#include "workbench/FlowLayout.h"
#include "workbench/HexDump.h"
#include "workbench/OpenFailure.h"
#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

using namespace std::chrono_literals;

// How often the page takes what the capture heard, and how long one read
// waits at most (so a stop comes soon).
constexpr std::chrono::milliseconds TakePeriod = 100ms;
constexpr auto ReadSlice = 50ms;
constexpr int MaxGap = 100'000;
// The file is closed this far before its cap: what the writer holds and one
// read's records stay within it.
constexpr std::uint64_t CapMargin = 1024 * 1024;
constexpr std::uint64_t BytesPerMB = 1024 * 1024;

// Both headerData and data switch on these values, so a new column needs a case in each.
// ColumnCount stays last and gives the number of columns.
enum Column { TimeColumn, GapColumn, FromColumn, ToColumn, TransactionColumn, CommandColumn, DataColumn, VerdictColumn,
              ColumnCount };

// Despite the name the result is in seconds, with six decimals: a count of 1234567890 nanoseconds
// becomes "1.234568".
QString Micros(protocol::CaptureTime t) {
  return QString::number(static_cast<double>(t.count()) / 1e9, 'f', 6);
}

// Guards the calls to Frame() in the table model. A frame with a wrong checksum still counts as
// whole; noise, breaks and partial frames do not.
bool WholeFrame(const protocol::SplitEvent& e) {
  return e.kind == protocol::SplitKind::Frame && e.verdict != protocol::FrameVerdict::Partial;
}

}  // namespace

// The rows of the table: the newest MaxBusRows records.
class BusTableModel final : public QAbstractTableModel {
 public:
  explicit BusTableModel(QObject* parent) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent means a question about children of a cell; a flat table has none, so the
    // answer is 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
      case TimeColumn: return BusPage::tr("Время, с");
      case GapColumn: return BusPage::tr("Промежуток, мс");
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
    const BusRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (row.outage) return OutageData(*row.outage, index.column());
    const protocol::SplitEvent& e = row.record.event;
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
      case VerdictColumn: return HeardText(e);
      default: return {};
    }
  }

  // An outage row: its time, what became of the adapter and why.
  static QVariant OutageData(const BusOutage& o, int column) {
    switch (column) {
      case TimeColumn: return Micros(o.at);
      case DataColumn: return o.outage.Text();
      case VerdictColumn: return VerdictText(o.outage.verdict);
      default: return {};
    }
  }

  void Append(std::vector<BusRow>& records) {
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
    for (BusRow& r : records) rows_.push_back(std::move(r));
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }
  const BusRow& At(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

 private:
  std::deque<BusRow> rows_;
};

BusPage::BusPage(std::function<QString()> adapter, QWidget* parent, QString wireshark)
    : QWidget(parent), adapter_(std::move(adapter)), wireshark_(std::move(wireshark)), harness_(TakePeriod) {
  setObjectName(QStringLiteral("busPage"));
  // What programs killed before they could remove their capture left.
  RemoveDeadCaptureFolders(QDir::tempPath());
  if (wireshark_.isEmpty()) wireshark_ = QStandardPaths::findExecutable(QStringLiteral("wireshark"));

  gap_ = new QSpinBox(this);
  gap_->setObjectName(QStringLiteral("busGap"));
  gap_->setRange(0, MaxGap);
  gap_->setValue(static_cast<int>(protocol::DefaultIdleCharacters));
  gap_->setAccessibleName(tr("Промежуток конца кадра, символов"));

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

  auto* gapLabel = new QLabel(tr("Промежуток, символов:"), this);
  gapLabel->setBuddy(gap_);
  // On a narrow page the buttons go on onto a second row rather than past
  // the page's edge.
  auto* controls = new FlowLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{gapLabel, gap_, start_, stop_, pause_, clear_, save_, open_}) {
    controls->addWidget(w);
  }

  countsLabel_ = new QLabel(this);
  countsLabel_->setObjectName(QStringLiteral("busCounts"));
  countsLabel_->setAccessibleName(tr("Счётчики шины"));
  // The counts wrap on a narrow page rather than widen it.
  countsLabel_->setWordWrap(true);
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
  // Each column as wide as its name at least.
  table_->resizeColumnsToContents();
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

  connect(&harness_, &JobHarness::Poll, this, &BusPage::Take);
  connect(&harness_, &JobHarness::Finished, this, &BusPage::Ended);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, &BusPage::Stop);
  connect(pause_, &QPushButton::toggled, this, &BusPage::SetPaused);
  connect(clear_, &QPushButton::clicked, this, &BusPage::Clear);
  connect(save_, &QPushButton::clicked, this, &BusPage::SaveAs);
  connect(open_, &QPushButton::clicked, this, &BusPage::OpenInWireshark);
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &BusPage::ShowSelected);
  // The newest row stays in sight unless the user scrolls up to read; at the
  // bottom again, the table follows again. The range grows later than the
  // rows come (the view lays them out when it gets to it), so following is
  // what the user last did, not where the bar happens to stand.
  QScrollBar* bar = table_->verticalScrollBar();
  connect(bar, &QScrollBar::actionTriggered, this, [this, bar] {
    // Called before the bar moves: its new place is its slider position.
    following_ = bar->sliderPosition() >= bar->maximum();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (following_) bar->setValue(max);
  });
  UpdateStatus();
}

// The worker uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it is joined first.
BusPage::~BusPage() { Stop(); }

QString BusPage::CaptureFile() const { return file_; }
int BusPage::Rows() const { return model_->rowCount(); }
const exchange::CaptureRecord& BusPage::RecordAt(int row) const { return model_->At(row).record; }
const BusOutage* BusPage::OutageAt(int row) const {
  const BusRow& r = model_->At(row);
  return r.outage ? &*r.outage : nullptr;
}

QString BusPage::DumpText() const { return dump_->toPlainText(); }
QString BusPage::WarningText() const { return warning_->text(); }

bool BusPage::Start() {
  if (Capturing()) return false;
  // One user of the device layer at a time: the window's lease says who.
  AdapterLease::Hold hold;
  if (QString busy; !TakeLease(lease_, CaptureOwnsAdapterText(), hold, busy)) {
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
  // The folders of programs killed before they could remove theirs go first.
  RemoveDeadCaptureFolders(QDir::tempPath());
  folder_.reset();
  folder_ = CaptureFolder::Make(QDir::tempPath());
  file_ = folder_ ? folder_->CaptureFile() : QString();
  fileFull_ = false;
  header_ = capture->Header();
  asked_ = settings.line.baud;
  failure_.clear();
  hint_.clear();
  counts_ = {};
  waiting_ = false;
  batch_.Reset();
  harness_.Start([this, capture] { Work(capture); }, std::move(hold));
  UpdateStatus();
  emit CaptureActiveChanged(true);
  return true;
}

// On the capture thread: reads until stopped, every record into the capture
// sink (the pcapng file, as listen writes it) and the batch; a lost adapter is
// waited for until it is back.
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
  const std::string path = file_.toStdString();
  const std::uint64_t cap = fileCap_;
  bool full = false;
  // At its cap the file is closed with every block whole.
  const auto bounded = [&] {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size + std::min(CapMargin, cap / 4) < cap) return;
    written(sink->Finish());
    sink.reset();
    full = true;
  };
  std::vector<exchange::CaptureRecord> records;
  std::vector<exchange::ExchangeRecord> exchanges;
  const auto hand = [&] {
    if (sink) {
      written(sink->Add(records));
      written(sink->FlushIfDue());
      bounded();
    }
    batch_.With([&](Batch& b) {
      b.fileFull = full;
      for (exchange::CaptureRecord& r : records) b.rows.push_back({std::move(r), {}});
      b.counts = capture->Counts();
      if (capture->Heard() >= exchange::LineCheckAfter) b.hint = capture->LineHint();
      if (!failure.empty()) b.failure = failure;
    });
    records.clear();
    exchanges.clear();
  };
  while (!harness_.StopRequested()) {
    std::string error;
    const bool ok = capture->Step(std::chrono::steady_clock::now() + ReadSlice, records, exchanges, error);
    hand();
    if (ok) continue;
    // One row says the adapter went away; the same one is waited for, as
    // listen does, until it is back or Стоп.
    std::string refused;
    const auto row = [&](AdapterOutage outage) {
      BusOutage r{std::move(outage), capture->CaptureTimeOf(std::chrono::steady_clock::now())};
      batch_.With([&](Batch& b) { b.rows.push_back({{}, std::move(r)}); });
    };
    if (!harness_.AwaitAdapter(error, [&] { return capture->Reopen(refused); }, row)) break;
  }
  if (capture->IsOpen()) capture->Finish(records, exchanges);
  hand();
  if (sink) written(sink->Finish());
  if (!failure.empty()) batch_.With([&](Batch& b) { b.failure = failure; });
}

void BusPage::Take() {
  Batch taken = batch_.With([](Batch& b) {
    Batch t;
    t.rows.swap(b.rows);
    t.counts = b.counts;
    t.hint = b.hint;
    t.failure = b.failure;
    t.fileFull = b.fileFull;
    return t;
  });
  counts_ = taken.counts;
  hint_ = QString::fromStdString(taken.hint);
  if (!taken.failure.empty()) failure_ = QString::fromStdString(taken.failure);
  fileFull_ = fileFull_ || taken.fileFull;
  // Between its adapter-gone and adapter-back rows the capture waits.
  for (const BusRow& r : taken.rows) {
    if (r.outage) waiting_ = r.outage->outage.verdict == protocol::Verdict::AdapterGone;
  }
  if (paused_) {
    hidden_ += taken.rows.size();
  } else {
    model_->Append(taken.rows);
    if (following_ && !taken.rows.empty()) table_->scrollToBottom();
  }
  UpdateStatus();
}

void BusPage::Ended() {
  waiting_ = false;
  UpdateStatus();
  emit CaptureActiveChanged(false);
}

void BusPage::Stop() { harness_.StopAndWait(); }

void BusPage::SetPaused(bool paused) {
  paused_ = paused;
  // When called from code this also moves the button, whose toggled signal calls back in with the
  // same value; the comparison ends that loop.
  if (pause_->isChecked() != paused) pause_->setChecked(paused);
  if (!paused) hidden_ = 0;
  UpdateStatus();
}

void BusPage::Clear() {
  model_->Clear();
  following_ = true;
  hidden_ = 0;
  dump_->clear();
  UpdateStatus();
}

// Copies the temporary recording, which stays where it is. During a capture the copy holds what
// has been flushed so far.
bool BusPage::SaveTo(const QString& path, QString& error) {
  if (file_.isEmpty() || !QFile::exists(file_)) {
    error = tr("Записи ещё нет.");
    return false;
  }
  // QFile::copy refuses to overwrite, so an existing target is removed first.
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
  const BusRow& row = model_->At(current.row());
  if (row.outage) {
    dump_->setPlainText(VerdictText(row.outage->outage.verdict) + u'\n' + row.outage->outage.Text());
    return;
  }
  const exchange::CaptureRecord& r = row.record;
  const protocol::SplitEvent& e = r.event;
  const QString title = tr("Запись %1: %2, %3 с").arg(r.sequence).arg(HeardText(e), Micros(e.start));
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
  if (capturing && waiting_) warnings << JobHarness::AdapterWaitText();
  if (fileFull_) {
    warnings << tr("Файл записи дошёл до предела в %1 МБ и больше не пишется: сохраните его; таблица идёт дальше.")
                    .arg(fileCap_ / BytesPerMB);
  }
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
