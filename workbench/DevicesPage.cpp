#include "workbench/DevicesPage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

#include "device/D2XXUnit.h"
#include "exchange/lists/DeviceTable.h"
#include "exchange/session/AdapterSession.h"
#include "exchange/session/Reconnect.h"
#include "workbench/FileDialogs.h"
#include "workbench/HexString.h"
#include "workbench/OpenFailure.h"
#include "workbench/VerdictStyle.h"

namespace workbench {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds RefreshPeriod = 250ms;
// Deadline given to each Server::Step; the worker looks at the stop flag between slices, so a
// longer slice makes Stop block the GUI longer.
constexpr auto StepSlice = 20ms;

// The order must match the header labels in the constructor and the cell list in FillTable;
// ColumnCount stays last so that it equals the number of columns.
enum Column { RuleColumn, LineColumn, WhatColumn, CommentColumn, MatchesColumn, ColumnCount };

QString Tr(const char* text) { return QCoreApplication::translate("DeviceRule", text); }

// A rule's fault as the window says it; the table writes it as serve does
// ("partial:4").
QString FaultWords(const sim::Fault& fault) {
  using sim::FaultKind;
  switch (fault.kind) {
    case FaultKind::None: return {};
    case FaultKind::NoReply: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "молчит"));
    case FaultKind::BadChecksum: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "неверная контрольная сумма"));
    case FaultKind::Partial: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "неполный ответ: %1 байт")).arg(fault.amount);
    case FaultKind::Late: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "ответ с опозданием на %1 мс")).arg(fault.amount);
    case FaultKind::Noise: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "помехи вместо ответа: %1 байт")).arg(fault.amount);
    case FaultKind::WrongTransaction: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "ответ с чужой транзакцией"));
    case FaultKind::WrongFrom: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "ответ от чужого адреса"));
    case FaultKind::EchoOnly: return Tr(QT_TRANSLATE_NOOP("DeviceRule", "только эхо запроса"));
  }
  return {};
}

// What a rule answers, in the window's words: the request it matches and
// its fault.
QString RuleText(const sim::AnswerRule& r) {
  QStringList parts = {Tr(QT_TRANSLATE_NOOP("DeviceRule", "кому %1")).arg(r.to)};
  if (r.command) parts << Tr(QT_TRANSLATE_NOOP("DeviceRule", "команда %1")).arg(*r.command);
  if (r.extension) parts << Tr(QT_TRANSLATE_NOOP("DeviceRule", "расширение %1")).arg(*r.extension);
  const QString data = HexString(r.data.bytes);
  if (r.data.kind == sim::DataMatch::Kind::Exact) {
    parts << Tr(QT_TRANSLATE_NOOP("DeviceRule", "данные %1")).arg(data.isEmpty() ? Tr(QT_TRANSLATE_NOOP("DeviceRule", "пустые")) : data);
  } else if (r.data.kind == sim::DataMatch::Kind::Prefix) {
    parts << (data.isEmpty() ? Tr(QT_TRANSLATE_NOOP("DeviceRule", "данные любые"))
                             : Tr(QT_TRANSLATE_NOOP("DeviceRule", "данные начинаются с %1")).arg(data));
  }
  if (r.fault.kind != sim::FaultKind::None) {
    QString fault = FaultWords(r.fault);
    if (r.every > 1) fault = Tr(QT_TRANSLATE_NOOP("DeviceRule", "%1 на каждый %2-й запрос")).arg(fault).arg(r.every);
    parts << fault;
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace

DevicesPage::DevicesPage(std::function<QString()> adapter, QWidget* parent)
    : QWidget(parent), adapter_(std::move(adapter)), harness_(RefreshPeriod) {
  open_ = new QPushButton(tr("Открыть таблицу…"), this);
  open_->setObjectName(QStringLiteral("devicesOpenTable"));
  open_->setAccessibleName(tr("Открыть таблицу устройств"));
  start_ = new QPushButton(tr("Отвечать"), this);
  start_->setObjectName(QStringLiteral("devicesStart"));
  start_->setAccessibleName(tr("Начать отвечать за устройства"));
  stop_ = new QPushButton(tr("Остановить"), this);
  stop_->setObjectName(QStringLiteral("devicesStop"));
  stop_->setAccessibleName(tr("Перестать отвечать"));
  path_ = new QLabel(tr("Таблица не открыта."), this);
  path_->setObjectName(QStringLiteral("devicesTablePath"));
  path_->setAccessibleName(tr("Таблица устройств"));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("devicesStatus"));
  status_->setAccessibleName(tr("Состояние"));
  status_->setWordWrap(true);
  // The driver's own words under the page's, when it gave any.
  details_ = new QLabel(this);
  details_->setObjectName(QStringLiteral("devicesDetails"));
  details_->setAccessibleName(tr("Подробности"));
  details_->setWordWrap(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details_->setForegroundRole(QPalette::PlaceholderText);
  details_->hide();
  table_ = new QTableWidget(0, ColumnCount, this);
  table_->setObjectName(QStringLiteral("devicesRules"));
  table_->setAccessibleName(tr("Правила и их совпадения"));
  table_->setHorizontalHeaderLabels({tr("Правило"), tr("Строка"), tr("Запрос"), tr("Комментарий"), tr("Совпадений")});
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  // Shown once the adapter has gone away.
  outages_ = new QListWidget(this);
  outages_->setObjectName(QStringLiteral("devicesOutages"));
  outages_->setAccessibleName(tr("Отключения адаптера"));
  outages_->setMaximumHeight(outages_->fontMetrics().height() * 5);
  outages_->hide();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(path_);
  layout->addWidget(table_, 1);
  layout->addWidget(outages_);
  layout->addWidget(status_);
  layout->addWidget(details_);

  connect(&harness_, &JobHarness::Poll, this, &DevicesPage::Refresh);
  connect(&harness_, &JobHarness::Finished, this, &DevicesPage::Ended);
  connect(open_, &QPushButton::clicked, this, &DevicesPage::ChooseTable);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, &DevicesPage::Stop);
  UpdateButtons();
  status_->setText(StatusText());
}

// The worker reads stopRequested_ through this, and destroying a joinable std::thread terminates
// the program, so it has to be joined before the members go.
DevicesPage::~DevicesPage() { Stop(); }

void DevicesPage::ChooseTable() {
  const QString path =
      OpenFileName(this, tr("Таблица устройств"), QString(), tr("Таблицы CSV (*.csv);;Все файлы (*)"));
  if (!path.isEmpty()) OpenTable(path);
}

bool DevicesPage::OpenTable(const QString& path) {
  if (job_ != Job::None) return false;
  batch_.Reset();
  job_ = Job::Reading;
  readingPath_ = path;
  failure_.clear();
  harness_.Start([this, file = path.toStdString()] {
    std::optional<exchange::DeviceTable> table;
    std::string error;
    try {
      table = exchange::ReadDeviceTable(file);
    } catch (const std::exception& e) {
      error = e.what();
    }
    batch_.With([&](Snapshot& s) {
      s.table = std::move(table);
      s.tableError = std::move(error);
    });
  });
  UpdateButtons();
  status_->setText(StatusText());
  return true;
}

void DevicesPage::TableEnded() {
  Snapshot read = batch_.With([](Snapshot& s) { return std::exchange(s, Snapshot{}); });
  if (read.table) {
    rules_ = std::move(read.table->rules);
    warnings_ = std::move(read.table->warnings);
    tablePath_ = readingPath_;
    failure_.clear();
    path_->setText(readingPath_);
  } else {
    failure_ = tr("Таблица не прочитана: %1").arg(QString::fromStdString(read.tableError));
  }
  SetDetails({});
  shown_.assign(rules_.size(), 0);
  counts_ = {};
  FillTable();
  UpdateButtons();
  status_->setText(StatusText());
  emit TableRead(read.table.has_value());
}

void DevicesPage::FillTable() {
  table_->setRowCount(static_cast<int>(rules_.size()));
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const sim::AnswerRule& r = rules_[i];
    const int row = static_cast<int>(i);
    const QStringList cells = {QString::number(i + 1), QString::number(r.line),
                               RuleText(r), QString::fromStdString(r.comment),
                               QString::number(shown_[i])};
    for (int c = 0; c < ColumnCount; ++c) table_->setItem(row, c, new QTableWidgetItem(cells[c]));
  }
}

bool DevicesPage::Start() {
  if (job_ != Job::None || rules_.empty()) return false;
  // One user of the device layer at a time: the window's lease says who.
  AdapterLease::Hold hold;
  if (QString busy; !TakeLease(lease_, ServingOwnsAdapterText(), hold, busy)) {
    failure_ = busy;
    SetDetails({});
    status_->setText(StatusText());
    return false;
  }
  QString lineError;
  const std::optional<LineChoice> choice = line_(lineError);
  if (!choice) {
    failure_ = lineError;
    SetDetails({});
    status_->setText(StatusText());
    return false;
  }
  exchange::ServeSettings settings;
  settings.line = choice->line;
  std::string error;
  const QString adapter = adapter_ ? adapter_() : QString();
  // The transmitter's switching goes with the line, so an adapter that comes
  // back after an outage has it again.
  std::unique_ptr<exchange::ServeLine> line = exchange::OpenAdapterLine(
      adapter.toStdString(), settings.line, error, exchange::DriverDirection(choice->direction, choice->before, choice->after));
  if (!line) {
    const OpenFailureText why = OpenFailure(adapter, *choice, error);
    failure_ = why.text;
    SetDetails(why.details);
    status_->setText(StatusText());
    return false;
  }
  lineText_ = LineBar::Text(*choice);
  madeRate_ = LineBar::MadeRateText(choice->line.baud, D2XXUnit::ActualBaudRate);
  failure_.clear();
  SetDetails({});
  counts_ = {};
  shown_.assign(rules_.size(), 0);
  outages_->clear();
  outages_->hide();
  waiting_ = false;
  batch_.Reset();
  auto server = std::make_shared<exchange::Server>(settings, std::move(line), sim::DeviceModel(rules_));
  job_ = Job::Serving;
  harness_.Start([this, server] { Serve(*server); }, std::move(hold));
  UpdateButtons();
  emit ServingActiveChanged(true);
  status_->setText(StatusText());
  return true;
}

// On the worker: answers until stopped; a lost adapter is waited for, as
// serve does, until it is back.
void DevicesPage::Serve(exchange::Server& server) {
  std::vector<exchange::ServeRecord> records;
  const auto publish = [&] {
    records.clear();
    batch_.With([&](Snapshot& s) {
      s.matches = server.Model().Matches();
      s.counts = server.Counts();
    });
  };
  const auto row = [&](AdapterOutage outage) {
    Outage o{std::move(outage), QDateTime::currentMSecsSinceEpoch()};
    batch_.With([&](Snapshot& s) { s.outages.push_back(std::move(o)); });
  };
  while (!harness_.StopRequested()) {
    std::string failure;
    const bool ok = server.Step(std::chrono::steady_clock::now() + StepSlice, records, failure);
    publish();
    if (ok) continue;
    // The answers not yet given could not be; one row says the adapter went
    // away, and the same one is waited for until it is back or Остановить.
    server.LineLost(records);
    publish();
    if (!server.MayComeBack()) {
      batch_.With([&](Snapshot& s) { s.failure = failure; });
      break;
    }
    std::string refused;
    if (!harness_.AwaitAdapter(failure, [&] { return server.Reopen(refused); }, row)) break;
  }
  server.Finish(records);
  publish();
}

void DevicesPage::Stop() {
  if (job_ == Job::Serving) harness_.StopAndWait();
}

void DevicesPage::Ended() {
  if (job_ == Job::Reading) {
    job_ = Job::None;
    TableEnded();
    return;
  }
  job_ = Job::None;
  waiting_ = false;
  UpdateButtons();
  status_->setText(StatusText());
  emit ServingActiveChanged(false);
}

int DevicesPage::Outages() const { return outages_->count(); }
QString DevicesPage::OutageRow(int row) const {
  const QListWidgetItem* item = outages_->item(row);
  return item ? item->text() : QString();
}

void DevicesPage::Refresh() {
  if (job_ != Job::Serving) return;
  Snapshot taken = batch_.With([](Snapshot& s) {
    Snapshot t;
    t.matches = s.matches;
    t.counts = s.counts;
    t.failure = s.failure;
    t.outages.swap(s.outages);
    return t;
  });
  if (taken.matches.size() == shown_.size()) shown_ = std::move(taken.matches);
  counts_ = taken.counts;
  if (!taken.failure.empty() && failure_.isEmpty()) {
    failure_ = tr("Адаптер отказал: ответы остановлены.");
    SetDetails(QString::fromStdString(taken.failure));
  }
  for (const Outage& o : taken.outages) {
    // Between its adapter-gone and adapter-back rows serving waits.
    waiting_ = o.outage.verdict == protocol::Verdict::AdapterGone;
    outages_->addItem(QStringLiteral("%1 · %2 · %3")
                          .arg(QDateTime::fromMSecsSinceEpoch(o.wallMs).toString(QStringLiteral("HH:mm:ss.zzz")),
                               VerdictText(o.outage.verdict), o.outage.Text()));
    outages_->show();
  }
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (QTableWidgetItem* item = table_->item(static_cast<int>(i), MatchesColumn)) item->setText(QString::number(shown_[i]));
  }
  status_->setText(StatusText());
}

// The rule is a row index from 0; a negative one or one past the end gives 0.
std::uint64_t DevicesPage::MatchesOf(int rule) const {
  return rule >= 0 && static_cast<std::size_t>(rule) < shown_.size() ? shown_[static_cast<std::size_t>(rule)] : 0;
}

QString DevicesPage::StatusText() const {
  if (!failure_.isEmpty()) return failure_;
  if (ReadingTable()) return tr("Читаю таблицу «%1»…").arg(readingPath_);
  if (rules_.empty()) return tr("Откройте таблицу устройств: по правилу в строке, первое совпавшее отвечает.");
  const auto n = [&](exchange::ServeOutcome o) {
    return QString::number(counts_.byOutcome[static_cast<std::size_t>(o)]);
  };
  // Every outcome has its count, so the parts add up to what was heard.
  QString text = tr("Услышано: %1, отвечено: %2, с ошибкой: %3, без правила: %4, не нашим адресам: %5, "
                    "помехи и испорченные кадры: %6, отброшено: %7")
                     .arg(QString::number(counts_.heard), n(exchange::ServeOutcome::Answered),
                          n(exchange::ServeOutcome::Faulted), n(exchange::ServeOutcome::NoRule),
                          n(exchange::ServeOutcome::NotServed), n(exchange::ServeOutcome::Unheard),
                          n(exchange::ServeOutcome::Dropped));
  if (counts_.byOutcome[static_cast<std::size_t>(exchange::ServeOutcome::Stopped)] > 0) {
    text += tr(", не дождались ответа до остановки: %1").arg(n(exchange::ServeOutcome::Stopped));
  }
  if (counts_.byOutcome[static_cast<std::size_t>(exchange::ServeOutcome::LineFailed)] > 0) {
    text += tr(", ответ не ушёл (линия отказала): %1").arg(n(exchange::ServeOutcome::LineFailed));
  }
  text += u'.';
  // Another device on the line answering a served address: both answer.
  for (std::size_t a = 0; a < counts_.byAddress.size(); ++a) {
    const exchange::ServeCounts::PerAddress& c = counts_.byAddress[a];
    if (c.others == 0) continue;
    text += u'\n' + tr("⚠ Адрес %1 отвечает не только эта таблица: на линии слышны ответы от %1, которых она не "
                        "давала (%2). Отвечают оба, таблица ответила %3 раз: уберите адрес из таблицы или другое "
                        "устройство с линии.")
                         .arg(a)
                         .arg(c.others)
                         .arg(c.answered);
  }
  if (Serving()) {
    text = tr("Линия: %1.").arg(lineText_) + u'\n' + (madeRate_.isEmpty() ? QString() : madeRate_ + u'\n') + text;
    if (waiting_) text = JobHarness::AdapterWaitText() + u'\n' + text;
  }
  for (const std::string& w : warnings_) text += QStringLiteral("\n") + QString::fromStdString(w);
  return text;
}

void DevicesPage::SetDetails(const QString& details) {
  details_->setText(details.isEmpty() ? QString() : tr("Подробности: %1").arg(details));
  details_->setVisible(!details.isEmpty());
}

QString DevicesPage::Details() const { return details_->text(); }

void DevicesPage::UpdateButtons() {
  open_->setEnabled(job_ == Job::None);
  start_->setEnabled(job_ == Job::None && !rules_.empty());
  stop_->setEnabled(Serving());
}

}  // namespace workbench
