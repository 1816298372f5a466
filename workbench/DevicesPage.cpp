#include "workbench/DevicesPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "device/D2XXUnit.h"
#include "exchange/lists/DeviceTable.h"
#include "exchange/session/AdapterSession.h"
#include "workbench/FileDialogs.h"
#include "workbench/OpenFailure.h"

namespace workbench {
namespace {

using namespace std::chrono_literals;

constexpr auto RefreshPeriod = 250ms;
constexpr auto StepSlice = 20ms;

enum Column { RuleColumn, LineColumn, WhatColumn, CommentColumn, MatchesColumn, ColumnCount };

}  // namespace

DevicesPage::DevicesPage(std::function<QString()> adapter, QWidget* parent)
    : QWidget(parent), adapter_(std::move(adapter)) {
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

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_);
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(path_);
  layout->addWidget(table_, 1);
  layout->addWidget(status_);
  layout->addWidget(details_);

  timer_ = new QTimer(this);
  timer_->setInterval(RefreshPeriod);
  connect(timer_, &QTimer::timeout, this, &DevicesPage::Refresh);
  connect(open_, &QPushButton::clicked, this, &DevicesPage::ChooseTable);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(stop_, &QPushButton::clicked, this, &DevicesPage::Stop);
  UpdateButtons();
  status_->setText(StatusText());
}

DevicesPage::~DevicesPage() { Stop(); }

void DevicesPage::ChooseTable() {
  const QString path =
      OpenFileName(this, tr("Таблица устройств"), QString(), tr("Таблицы CSV (*.csv);;Все файлы (*)"));
  if (!path.isEmpty()) OpenTable(path);
}

bool DevicesPage::OpenTable(const QString& path) {
  if (Serving()) return false;
  try {
    exchange::DeviceTable table = exchange::ReadDeviceTable(path.toStdString());
    rules_ = std::move(table.rules);
    warnings_ = std::move(table.warnings);
    tablePath_ = path;
    failure_.clear();
    path_->setText(path);
  } catch (const exchange::TableError& e) {
    failure_ = tr("Таблица не прочитана: %1").arg(QString::fromStdString(e.what()));
  }
  shown_.assign(rules_.size(), 0);
  counts_ = {};
  FillTable();
  UpdateButtons();
  status_->setText(StatusText());
  return failure_.isEmpty();
}

void DevicesPage::FillTable() {
  table_->setRowCount(static_cast<int>(rules_.size()));
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const sim::AnswerRule& r = rules_[i];
    const int row = static_cast<int>(i);
    const QStringList cells = {QString::number(i + 1), QString::number(r.line),
                               QString::fromStdString(exchange::RuleText(r)), QString::fromStdString(r.comment),
                               QString::number(shown_[i])};
    for (int c = 0; c < ColumnCount; ++c) table_->setItem(row, c, new QTableWidgetItem(cells[c]));
  }
}

bool DevicesPage::Start() {
  if (Serving() || rules_.empty()) return false;
  // One user of the device layer at a time: its handle is the program's one.
  if (const QString busy = busy_ ? busy_() : QString(); !busy.isEmpty()) {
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
  snapshot_ = std::make_shared<Snapshot>();
  stopRequested_.store(false);
  auto server = std::make_shared<exchange::Server>(settings, std::move(line), sim::DeviceModel(rules_));
  worker_ = std::thread([this, server, snapshot = snapshot_] {
    std::vector<exchange::ServeRecord> records;
    std::string failure;
    bool ok = true;
    while (ok && !stopRequested_.load()) {
      ok = server->Step(std::chrono::steady_clock::now() + StepSlice, records, failure);
      records.clear();
      std::lock_guard lock(snapshot->mutex);
      snapshot->matches = server->Model().Matches();
      snapshot->counts = server->Counts();
      if (!ok) snapshot->failure = failure;
    }
    server->Finish(records);
  });
  timer_->start();
  UpdateButtons();
  emit ServingActiveChanged(true);
  status_->setText(StatusText());
  return true;
}

void DevicesPage::Stop() {
  if (!worker_.joinable()) return;
  stopRequested_.store(true);
  worker_.join();
  timer_->stop();
  Refresh();
  UpdateButtons();
  emit ServingActiveChanged(false);
}

void DevicesPage::Refresh() {
  if (!snapshot_) return;
  {
    std::lock_guard lock(snapshot_->mutex);
    if (snapshot_->matches.size() == shown_.size()) shown_ = snapshot_->matches;
    counts_ = snapshot_->counts;
    if (!snapshot_->failure.empty() && failure_.isEmpty()) {
      failure_ = tr("Адаптер отказал: ответы остановлены.");
      SetDetails(QString::fromStdString(snapshot_->failure));
    }
  }
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (QTableWidgetItem* item = table_->item(static_cast<int>(i), MatchesColumn)) item->setText(QString::number(shown_[i]));
  }
  status_->setText(StatusText());
}

std::uint64_t DevicesPage::MatchesOf(int rule) const {
  return rule >= 0 && static_cast<std::size_t>(rule) < shown_.size() ? shown_[static_cast<std::size_t>(rule)] : 0;
}

QString DevicesPage::StatusText() const {
  if (!failure_.isEmpty()) return failure_;
  if (rules_.empty()) return tr("Откройте таблицу устройств: по правилу в строке, первое совпавшее отвечает.");
  const auto n = [&](exchange::ServeOutcome o) {
    return QString::number(counts_.byOutcome[static_cast<std::size_t>(o)]);
  };
  QString text = tr("Услышано: %1, отвечено: %2, с ошибкой: %3, без правила: %4, отброшено: %5.")
                     .arg(QString::number(counts_.heard), n(exchange::ServeOutcome::Answered),
                          n(exchange::ServeOutcome::Faulted), n(exchange::ServeOutcome::NoRule),
                          n(exchange::ServeOutcome::Dropped));
  if (Serving()) {
    text = tr("Линия: %1.").arg(lineText_) + u'\n' + (madeRate_.isEmpty() ? QString() : madeRate_ + u'\n') + text;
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
  open_->setEnabled(!Serving());
  start_->setEnabled(!Serving() && !rules_.empty());
  stop_->setEnabled(Serving());
}

}  // namespace workbench
