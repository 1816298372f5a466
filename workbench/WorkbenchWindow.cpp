#include "workbench/WorkbenchWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "exchange/records/Limits.h"
#include "exchange/records/Writers.h"
#include "exchange/session/Reconnect.h"
#include "workbench/AdaptersPage.h"
#include "workbench/BusPage.h"
#include "workbench/DevicesPage.h"
#include "workbench/ElidedLabel.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/JobHarness.h"
#include "workbench/LatencyPlots.h"
#include "workbench/PageTabs.h"
#include "workbench/RunController.h"
#include "workbench/RunnerPage.h"
#include "workbench/ScanPage.h"
#include "workbench/VerdictStyle.h"

namespace workbench {

namespace {

constexpr QSize DefaultSize(1200, 760);
// The window manager's frame before the window has one of its own: a title
// bar and thin borders.
constexpr QMargins FrameGuess(4, 30, 4, 4);
// Narrower than this the status bar's counts and Стоп no longer read; the
// pages scroll below it.
constexpr int UsableWidth = 440;
constexpr int UsableHeight = 420;
// The progress bar counts in these steps when a run has more exchanges than
// an int holds.
constexpr std::uint64_t ProgressSteps = 1'000'000;
constexpr int SecondsPerMinute = 60;
// The progress bar's width, in widths of its "100%".
constexpr int ProgressBarWidthInTexts = 2;

// Settings keys.
constexpr char GeometryKey[] = "workbench/geometry";
constexpr char PageKey[] = "workbench/page";
constexpr char AdapterKey[] = "run/adapter";
// The adapter box's items keep the listed adapter's serial number here.
constexpr int SerialNumberRole = Qt::UserRole + 1;
// Moves and resizes come in bursts: the place is kept once it settles.
constexpr int PlaceSaveDelayMs = 500;

QString Duration(qint64 seconds) {
  return QStringLiteral("%1:%2").arg(seconds / SecondsPerMinute).arg(seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
}

}  // namespace

WorkbenchWindow::WorkbenchWindow(WorkbenchSetup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)) {
  setObjectName(QStringLiteral("Workbench"));
  setWindowTitle(tr("Стенд RS485"));
  resize(DefaultSize);
  setMinimumSize(UsableWidth, UsableHeight);
  // The program ends with its main window, whether or not this one is open.
  setAttribute(Qt::WA_QuitOnClose, false);

  if (setup_.exchanges) {
    model_ = setup_.exchanges;
  } else {
    ownModel_ = std::make_unique<ExchangeTableModel>();
    model_ = ownModel_.get();
  }
  lease_ = new AdapterLease(this);
  connect(lease_, &AdapterLease::Changed, this, &WorkbenchWindow::LeaseChanged);
  controller_ = new RunController(this);
  connect(controller_, &RunController::RecordsArrived, this, &WorkbenchWindow::TakeRecords);
  connect(controller_, &RunController::Finished, this, &WorkbenchWindow::RunFinished);
  connect(controller_, &RunController::Noticed, this, &WorkbenchWindow::TakeNotices);

  adapterBox_ = new QComboBox(this);
  adapterBox_->setObjectName(QStringLiteral("runAdapter"));
  adapterBox_->setEditable(true);
  adapterBox_->setMinimumContentsLength(28);
  adapterBox_->setAccessibleName(tr("Адаптер для сценария"));
  adapterBox_->lineEdit()->setPlaceholderText(tr("описание адаптера или порт"));
  auto* adapterLabel = new QLabel(tr("Адаптер:"), this);
  adapterLabel->setBuddy(adapterBox_);
  auto* toolbar = addToolBar(tr("Адаптер"));
  toolbar->setObjectName(QStringLiteral("adapterBar"));
  toolbar->setMovable(false);
  toolbar->addWidget(adapterLabel);
  toolbar->addWidget(adapterBox_);
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  languageBox_ = new QComboBox(this);
  languageBox_->setObjectName(QStringLiteral("language"));
  // Each language by its own name, so a reader of either finds it.
  languageBox_->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
  languageBox_->addItem(QStringLiteral("English"), QStringLiteral("en"));
  // The language in use, which the program's start made the default
  // locale's; a start with --language shows its own.
  languageBox_->setCurrentIndex(languageBox_->findData(QLocale().language() == QLocale::English ? QStringLiteral("en")
                                                                                                : QStringLiteral("ru")));
  languageBox_->setAccessibleName(tr("Язык окон"));
  languageBox_->setToolTip(tr("Язык обоих окон программы: действует со следующего запуска."));
  auto* languageLabel = new QLabel(tr("Язык:"), this);
  languageLabel->setBuddy(languageBox_);
  toolbar->addWidget(languageLabel);
  toolbar->addWidget(languageBox_);
  // The line settings below, above the pages: their rows flow with the
  // window's width, so none of them hides on a narrow one.
  line_ = new LineBar(this);
  // The button a narrow window shows for the toolbar's hidden part.
  if (auto* more = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"))) {
    more->setAccessibleName(tr("Остальная часть панели"));
  }

  exchangesPage_ = new ExchangesPage(*model_, [this](const QString& c, const QString& t) { Message(c, t); }, this);
  runner_ = new RunnerPage(this);
  connect(runner_, &RunnerPage::RunRequested, this, &WorkbenchWindow::StartRun);
  scan_ = new ScanPage(this);
  connect(scan_, &ScanPage::ScanRequested, this, &WorkbenchWindow::StartScan);

  auto* latencyPage = new QWidget(this);
  plots_ = new LatencyPlots(latencyPage);
  verdictCounts_ = new QLabel(latencyPage);
  verdictCounts_->setObjectName(QStringLiteral("verdictCounts"));
  verdictCounts_->setWordWrap(true);
  auto* latencyLayout = new QVBoxLayout(latencyPage);
  latencyLayout->addWidget(verdictCounts_);
  latencyLayout->addWidget(plots_, 1);

  adapters_ = new AdaptersPage(setup_.adapters, setup_.sysfsRoot, setup_.latencyQuery, this);
  connect(adapters_, &AdaptersPage::Listed, this, &WorkbenchWindow::FillAdapterBox);

  tabs_ = new PageTabs(this);
  tabs_->setObjectName(QStringLiteral("pages"));
  // In the order of Page.
  tabs_->addTab(exchangesPage_, tr("Обмены"));
  tabs_->addTab(runner_, tr("Сценарий"));
  tabs_->addTab(scan_, tr("Адреса"));
  tabs_->addTab(latencyPage, tr("Задержка"));
  tabs_->addTab(adapters_, tr("Адаптеры"));
  // A capture, serving and a run each hold the device layer: they take the
  // lease in turn, and the main window's Send waits for whichever has it.
  bus_ = new BusPage([this] { return AdapterText(); }, this);
  bus_->SetLease(lease_);
  bus_->SetLineSource([this](QString& error) { return StartingLine(error); });
  tabs_->addTab(bus_, BusPage::PageTitle());
  devices_ = new DevicesPage([this] { return AdapterText(); }, this);
  devices_->SetLease(lease_);
  devices_->SetLineSource([this](QString& error) { return StartingLine(error); });
  tabs_->addTab(devices_, DevicesPage::PageTitle());
  ScrollPages();
  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);
  centralLayout->setSpacing(0);
  centralLayout->addWidget(line_);
  centralLayout->addWidget(tabs_, 1);
  setCentralWidget(central);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("runProgress"));
  progress_->setAccessibleName(tr("Ход сценария"));
  progress_->setRange(0, 1);
  progress_->setValue(0);
  // Wide enough for "100%": the room beside it is the status line's.
  progress_->setMaximumWidth(progress_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) * ProgressBarWidthInTexts);
  // Elided to the room a small screen leaves; the whole text in its tooltip.
  progressText_ = new ElidedLabel(this);
  progressText_->setObjectName(QStringLiteral("runProgressText"));
  progressText_->setAccessibleName(tr("Состояние сценария"));
  progressText_->SetFullText(tr("Сценарий не запущен."));
  stop_ = new QPushButton(tr("Стоп"), this);
  stop_->setObjectName(QStringLiteral("runStop"));
  stop_->setEnabled(false);
  connect(stop_, &QPushButton::clicked, this, &WorkbenchWindow::StopRun);
  statusBar()->addWidget(progressText_, 1);
  statusBar()->addPermanentWidget(progress_);
  statusBar()->addPermanentWidget(stop_);
  // The status line tells of what holds the adapter now, not of the run or
  // scan before it.
  connect(bus_, &BusPage::CaptureActiveChanged, this, [this](bool active) {
    ShowJobStatus(active ? tr("Идёт прослушивание шины.") : tr("Прослушивание шины остановлено."));
  });
  connect(devices_, &DevicesPage::ServingActiveChanged, this, [this](bool active) {
    ShowJobStatus(active ? tr("Идёт ответ за устройства.")
                         : tr("Ответ за устройства остановлен."));
  });

  if (setup_.adapters) FillAdapterBox(setup_.adapters());
  RestoreSettings();
  UpdateVerdictCounts();
  // The line kept for an adapter comes back when it is chosen again; a
  // change is kept for the adapter at once.
  connect(adapterBox_, &QComboBox::currentTextChanged, this, &WorkbenchWindow::RecallLine);
  connect(line_, &LineBar::Changed, this, &WorkbenchWindow::RememberLine);
  // The line stays as it is while anything holds the adapter.
  connect(this, &WorkbenchWindow::RunActiveChanged, line_, &LineBar::SetRunning);

  // What the user sets is kept when it is set, not only when the window closes.
  placeSave_ = new QTimer(this);
  placeSave_->setSingleShot(true);
  placeSave_->setInterval(PlaceSaveDelayMs);
  connect(placeSave_, &QTimer::timeout, this, &WorkbenchWindow::SaveSettings);
  connect(runner_, &RunnerPage::Changed, this, &WorkbenchWindow::SaveSettings);
  connect(scan_, &ScanPage::Changed, this, &WorkbenchWindow::SaveSettings);
  connect(exchangesPage_, &ExchangesPage::Changed, this, &WorkbenchWindow::SaveSettings);
  connect(tabs_, &QTabWidget::currentChanged, this, &WorkbenchWindow::SaveSettings);
  // Only the user's choice is kept, for the next starts: not the language
  // this start was given.
  connect(languageBox_, &QComboBox::activated, this, [this] {
    if (!setup_.settings) return;
    setup_.settings->setValue(QLatin1String(LanguageKey), languageBox_->currentData());
    setup_.settings->sync();
  });
  connect(adapterBox_, &QComboBox::currentTextChanged, placeSave_, qOverload<>(&QTimer::start));
}

WorkbenchWindow::~WorkbenchWindow() {
  SaveSettings();
  // Every job ends while the lease and the pages it tells are still whole.
  bus_->Stop();
  devices_->Stop();
  disconnect(lease_, nullptr, this, nullptr);
}

QString WorkbenchWindow::AdapterWaitText() { return JobHarness::AdapterWaitText(); }

QString WorkbenchWindow::RunOwnsAdapterText() {
  return tr("Идёт сценарий в окне «Стенд RS485»: адаптер занят до его конца.");
}

void WorkbenchWindow::ShowPage(Page page, bool activate) {
  tabs_->setCurrentIndex(static_cast<int>(page));
  setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  if (isMinimized()) showNormal();
  show();
  raise();
  if (activate) activateWindow();
}

QMargins WorkbenchWindow::FrameEstimate() { return FrameGuess; }

PlacementRequest WorkbenchWindow::PlacementFor(const QRect& mainFrame, const QList<QRect>& keepClear,
                                               const QMargins& frame) const {
  const QScreen* on = QGuiApplication::screenAt(mainFrame.center());
  if (!on) on = screen();
  PlacementRequest request;
  request.screen = on ? on->availableGeometry() : QRect();
  request.mainFrame = mainFrame;
  request.keepClear = keepClear;
  request.preferred = DefaultSize;
  request.minimum = minimumSizeHint().expandedTo(minimumSize());
  request.frame = frame;
  return request;
}

bool WorkbenchWindow::KeepsItsPlace() const {
  // A place the user chose is kept while it is still wholly on a screen.
  if (!placeRestored_) return false;
  for (const QScreen* s : QGuiApplication::screens()) {
    if (s->availableGeometry().contains(geometry().marginsAdded(FrameGuess))) return true;
  }
  return false;
}

bool WorkbenchWindow::FitsBeside(const QRect& mainFrame, const QList<QRect>& keepClear, const QMargins& frame) const {
  if (isVisible() || KeepsItsPlace()) return true;
  const PlacementRequest request = PlacementFor(mainFrame, keepClear, frame);
  if (request.screen.isNull()) return true;
  const QRect placed = PlaceWindow(request);
  return std::none_of(keepClear.begin(), keepClear.end(), [&](const QRect& r) { return placed.intersects(r); });
}

void WorkbenchWindow::PlaceBeside(const QRect& mainFrame, const QList<QRect>& keepClear, const QMargins& frame) {
  if (isVisible() || KeepsItsPlace()) return;
  const PlacementRequest request = PlacementFor(mainFrame, keepClear, frame);
  if (request.screen.isNull()) return;
  const QRect placed = PlaceWindow(request);
  resize(placed.marginsRemoved(frame).size());
  move(placed.topLeft());
}

void WorkbenchWindow::ScrollPages() {
  // A page wider than the room on a small screen scrolls; the window does not
  // grow past the screen for it.
  for (int i = 0; i < tabs_->count(); ++i) {
    QWidget* page = tabs_->widget(i);
    if (qobject_cast<QScrollArea*>(page)) continue;
    const QString title = tabs_->tabText(i);
    tabs_->removeTab(i);
    auto* area = new QScrollArea(tabs_);
    area->setObjectName(page->objectName().isEmpty() ? QStringLiteral("page%1").arg(i) : page->objectName() + QStringLiteral("Scroll"));
    area->setAccessibleName(title);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    tabs_->insertTab(i, area, title);
  }
}

Page WorkbenchWindow::CurrentPage() const { return static_cast<Page>(tabs_->currentIndex()); }

QString WorkbenchWindow::AdapterText() const { return adapterBox_->currentText(); }
void WorkbenchWindow::SetAdapterText(const QString& text) { adapterBox_->setEditText(text); }

void WorkbenchWindow::FillAdapterBox(const QList<AdapterInfo>& adapters) {
  const QString current = adapterBox_->currentText();
  refilling_ = true;
  adapterBox_->clear();
  for (const AdapterInfo& adapter : adapters) {
    adapterBox_->addItem(adapter.description);
    const int item = adapterBox_->count() - 1;
    if (!adapter.portName.isEmpty()) adapterBox_->setItemData(item, adapter.portName, Qt::ToolTipRole);
    if (!adapter.serialNumber.isEmpty()) adapterBox_->setItemData(item, adapter.serialNumber, SerialNumberRole);
  }
  adapterBox_->setEditText(current.isEmpty() && !adapters.isEmpty() ? adapters.first().description : current);
  refilling_ = false;
  // A new listing may tell the adapter's serial number, and so its line.
  RecallLine();
}

QString WorkbenchWindow::LineKey() const {
  // A listed adapter by its serial number, whether named by its description
  // or its port; anything else by the name typed.
  const QString name = adapterBox_->currentText().trimmed();
  for (int i = 0; i < adapterBox_->count(); ++i) {
    const QString port = adapterBox_->itemData(i, Qt::ToolTipRole).toString();
    const bool same = adapterBox_->itemText(i) == name ||
                      (!port.isEmpty() && (name == port || name == QStringLiteral("/dev/") + port));
    if (same) return LineBar::AdapterKey(name, adapterBox_->itemData(i, SerialNumberRole).toString());
  }
  return LineBar::AdapterKey(name, {});
}

void WorkbenchWindow::RecallLine() {
  // Only when another adapter is chosen: a refill of the list while a rate
  // is being typed leaves it alone.
  const QString key = LineKey();
  if (refilling_ || key == lineKey_) return;
  lineKey_ = key;
  if (setup_.settings) line_->Recall(*setup_.settings, key);
}

void WorkbenchWindow::RememberLine() {
  QSettings* s = setup_.settings;
  if (!s || adapterBox_->currentText().trimmed().isEmpty()) return;
  line_->Remember(*s, LineKey());
  s->sync();
}

std::optional<LineChoice> WorkbenchWindow::StartingLine(QString& error) {
  std::optional<LineChoice> choice = line_->Choice(error);
  if (choice) RememberLine();
  return choice;
}

bool WorkbenchWindow::Running() const { return controller_->Running(); }

bool WorkbenchWindow::StartRun() {
  if (Running()) return false;
  std::optional<std::vector<exchange::RunRequest>> requests = runner_->Requests();
  if (!requests) {
    tabs_->setCurrentIndex(static_cast<int>(Page::Runner));
    return false;
  }
  exchange::RunPlan plan;
  plan.requests = std::move(*requests);
  runner_->ApplySettings(plan);
  return StartPlan(std::move(plan), false);
}

bool WorkbenchWindow::StartScan() {
  if (Running()) return false;
  exchange::RunPlan plan;
  plan.requests = scan_->Requests();
  runner_->ApplySettings(plan);
  // A scan asks each address once and goes on past the silent ones.
  plan.repeat = 1;
  plan.stopOnFail = false;
  scan_->Grid().Reset();
  return StartPlan(std::move(plan), true);
}

bool WorkbenchWindow::StartPlan(exchange::RunPlan plan, bool scan) {
  if (const QString busy = lease_->BusyText(); !busy.isEmpty()) {
    Message(tr("Стенд RS485"), busy);
    return false;
  }
  plan.device = adapterBox_->currentText().toStdString();
  QString lineError;
  const std::optional<LineChoice> line = StartingLine(lineError);
  if (!line) {
    Message(tr("Сценарий"), lineError);
    return false;
  }
  plan.settings.line = line->line;
  plan.settings.direction = line->direction;
  plan.settings.directionBefore = line->before;
  plan.settings.directionAfter = line->after;
  askedBaud_ = line->line.baud;
  line_->SetNote({});
  // The default wait follows the line, as on the command line: longer on a
  // slower one.
  if (plan.settings.timeout == exchange::DefaultTimeout) plan.settings.timeout = exchange::ReplyWindowFor(line->line);
  // A lost adapter is waited for until it is back, or until Stop.
  plan.reconnect = exchange::ReconnectForEver;
  counts_ = exchange::RunSummary(scan ? exchange::SummaryRule::Scan : exchange::SummaryRule::Exchanges,
                                 exchange::PerRequestCounts::NotKept);
  deviceErrors_ = 0;
  firstFailure_.clear();
  scanning_ = scan;
  waiting_ = false;
  lost_ = false;
  plots_->Clear();
  QString busy;
  AdapterLease::Hold hold = lease_->Take(LeaseHolder::WorkbenchJob, RunOwnsAdapterText(), busy);
  if (!hold || !controller_->Start(std::move(plan), std::move(hold))) return false;
  runClock_.start();
  runner_->SetRunning(true);
  scan_->SetRunning(true);
  stop_->setEnabled(true);
  UpdateProgress();
  UpdateVerdictCounts();
  return true;
}

void WorkbenchWindow::LeaseChanged(bool held, LeaseHolder holder, const QString& reason) {
  // Whoever holds the adapter, it stays the one named and its line the one
  // set, and the adapters page opens none for its timers.
  adapterBox_->setEnabled(!held);
  adapters_->SetRunActive(held);
  // The main window shows its own Send for itself.
  if (holder == LeaseHolder::WorkbenchJob) emit RunActiveChanged(held, reason);
}

void WorkbenchWindow::StopRun() { controller_->Stop(); }

void WorkbenchWindow::TakeRecords(const std::vector<exchange::Record>& records) {
  model_->Append(records);
  for (const exchange::Record& record : records) {
    // The run waits between its adapter-gone and adapter-back records. An
    // outage is a row of the table but no exchange, as on the command line:
    // nothing was sent, so it counts neither way and goes to no monitor.
    if (protocol::IsAdapterEvent(record.Verdict())) {
      waiting_ = record.Verdict() == protocol::Verdict::AdapterGone;
      lost_ = lost_ || waiting_;
      continue;
    }
    counts_.Add(record);
    if (record.Verdict() == protocol::Verdict::DeviceError) {
      ++deviceErrors_;
      if (firstFailure_.isEmpty()) firstFailure_ = QString::fromStdString(record.Detail());
    }
    plots_->AddSample(record.firstByteUs == exchange::NotSeen ? std::nullopt : std::optional<std::int64_t>(record.firstByteUs),
                      record.completeUs == exchange::NotSeen ? std::nullopt : std::optional<std::int64_t>(record.completeUs));
    if (scanning_) {
      const protocol::FrameView request = record.RequestFrame();
      scan_->Grid().SetResult(request.header.destination, record.Verdict());
    }
    emit ExchangeLines(exchange::SentLineOf(record), exchange::ReplyLineOf(record));
  }
  if (scanning_) scan_->UpdateSummary();
  UpdateProgress();
  UpdateVerdictCounts();
}

void WorkbenchWindow::RunFinished(bool stopped) {
  runner_->SetRunning(false);
  scan_->SetRunning(false);
  stop_->setEnabled(false);
  waiting_ = false;
  UpdateProgress();
  progressText_->SetFullText((stopped ? tr("Остановлено. ") : tr("Готово. ")) + progressText_->FullText());
  plots_->Redraw();
  // One box for the whole run, however many exchanges the device failed.
  if (!controller_->GoneReason().empty()) {
    const QString adapter = adapterBox_->currentText().trimmed();
    Message(tr("Сценарий"),
            lost_ ? tr("Адаптер «%1» отключился и не вернулся: сценарий остановлен.").arg(adapter)
                  : tr("Адаптер «%1» не найден: он не подключён или назван иначе. Сценарий не начат.").arg(adapter),
            QString::fromStdString(controller_->GoneReason()));
  } else if (!controller_->LineRefused().empty()) {
    Message(tr("Сценарий"),
            tr("Порт адаптера «%1» не принял настройку линии: сценарий не начат.").arg(adapterBox_->currentText().trimmed()),
            QString::fromStdString(controller_->LineRefused()));
  } else if (deviceErrors_ > 0) {
    // The driver's words of the first failure as the details.
    Message(tr("Сценарий"), tr("Ошибка устройства в %1 из %2 обменов.").arg(deviceErrors_).arg(counts_.Exchanges()),
            tr("Первая: %1").arg(firstFailure_));
  }
}

QString WorkbenchWindow::ProgressText() const { return progressText_->FullText(); }

void WorkbenchWindow::ShowJobStatus(const QString& text) {
  progress_->setRange(0, 1);
  progress_->setValue(0);
  progressText_->SetFullText(text);
}

void WorkbenchWindow::UpdateProgress() {
  const std::uint64_t planned = controller_->Planned();
  const exchange::Progress p = counts_.ProgressOf(
      planned, std::chrono::milliseconds(runClock_.isValid() ? runClock_.elapsed() : 0));
  if (planned > ProgressSteps) {
    progress_->setRange(0, static_cast<int>(ProgressSteps));
    progress_->setValue(static_cast<int>(p.done * ProgressSteps / planned));
  } else {
    progress_->setRange(0, static_cast<int>(std::max<std::uint64_t>(planned, 1)));
    progress_->setValue(static_cast<int>(p.done));
  }
  // The command line's counts in the same words: passed and failed, and for
  // a scan, where a silent address is no failure, who answered. What matters
  // most comes first: a narrow window cuts the line from the right.
  QString text = tr("%1 из %2 · прошли %3 · не прошли %4").arg(p.done).arg(planned).arg(p.passed).arg(p.failed);
  if (scanning_) {
    const std::uint64_t silent = counts_.Count(protocol::Verdict::NoReply);
    text += tr(" · ответили %1 · молчат %2").arg(scan_->Grid().Answered().size()).arg(silent);
  }
  if (Running() && p.left) text += tr(" · осталось %1").arg(Duration(static_cast<qint64>(p.left->count())));
  text += tr(" · %1 обм./с").arg(p.perSecond, 0, 'f', 1);
  // While the run waits for its adapter, that is all there is to say.
  progressText_->SetFullText(Running() && waiting_ ? AdapterWaitText() : text);
}

void WorkbenchWindow::UpdateVerdictCounts() {
  QStringList parts;
  for (std::size_t v = 0; v < protocol::VerdictCount; ++v) {
    const auto verdict = static_cast<protocol::Verdict>(v);
    if (counts_.Count(verdict) == 0) continue;
    parts << QStringLiteral("%1: %2").arg(VerdictText(verdict)).arg(counts_.Count(verdict));
  }
  verdictCounts_->setText(parts.isEmpty() ? tr("Итоги сценария: обменов пока нет.")
                                          : tr("Итоги сценария: ") + parts.join(QStringLiteral(" · ")));
}

void WorkbenchWindow::Message(const QString& caption, const QString& text, const QString& details) {
  if (setup_.message) {
    setup_.message(caption, details.isEmpty() ? text : text + u'\n' + tr("Подробности: %1").arg(details));
    return;
  }
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, this);
  box.setDetailedText(details);
  box.exec();
}

void WorkbenchWindow::TakeNotices(const QStringList& notices, quint32 madeBaud) {
  // While the run waits for its lost adapter, what it tells is another
  // device found under the adapter's name; once it has an adapter open, the
  // rate that adapter makes.
  if (waiting_) {
    line_->SetNote(tr("Под именем адаптера было другое устройство: оно не взято."), notices.join(u'\n'));
    return;
  }
  if (const QString rate = LineBar::MadeRateText(askedBaud_, madeBaud); !rate.isEmpty()) {
    line_->SetNote(rate, notices.join(u'\n'));
  }
}

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QMainWindow::closeEvent(event);
}

void WorkbenchWindow::RestoreSettings() {
  QSettings* s = setup_.settings;
  if (!s) return;
  placeRestored_ = restoreGeometry(s->value(QLatin1String(GeometryKey)).toByteArray());
  const int page = s->value(QLatin1String(PageKey), 0).toInt();
  if (page >= 0 && page < tabs_->count()) tabs_->setCurrentIndex(page);
  if (s->contains(QLatin1String(AdapterKey))) adapterBox_->setEditText(s->value(QLatin1String(AdapterKey)).toString());
  RecallLine();
  runner_->Restore(*s);
  scan_->Restore(*s);
  exchangesPage_->Restore(*s);
}

void WorkbenchWindow::SaveSettings() const {
  QSettings* s = setup_.settings;
  if (!s) return;
  s->setValue(QLatin1String(GeometryKey), saveGeometry());
  s->setValue(QLatin1String(PageKey), tabs_->currentIndex());
  s->setValue(QLatin1String(AdapterKey), adapterBox_->currentText());
  runner_->Save(*s);
  scan_->Save(*s);
  exchangesPage_->Save(*s);
  // On the disk at once: a program ended by a signal keeps what was set.
  s->sync();
}

void WorkbenchWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (isVisible()) placeSave_->start();
}

void WorkbenchWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible()) placeSave_->start();
}

}  // namespace workbench
