// The workbench's adapter bar on the simulated bus: every run, scan, capture
// and serve takes the bar's line; the line is kept per adapter and comes back
// when that adapter is chosen again; a run whose adapter is pulled out waits
// for it, says so in the status line and goes on when it is back, or ends at
// once on Stop; the devices page refuses a line the adapter cannot make, in
// the workbench's words with the driver's as details; the whole line row is
// in sight on a laptop screen's width; and the status line fits a narrow
// window with nothing of it lost.

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "device/d2xx/Backend.h"
#include "tests/ui/WindowFixture.h"
#include "tests/workbench/OpenedTable.h"
#include "workbench/AdaptersPage.h"
#include "workbench/BusPage.h"
#include "workbench/DevicesPage.h"
#include "workbench/ElidedLabel.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/LineBar.h"
#include "workbench/RecordStore.h"
#include "workbench/RunController.h"
#include "workbench/RunnerPage.h"
#include "workbench/ScanPage.h"
#include "workbench/VerdictStyle.h"
#include "workbench/WorkbenchWindow.h"

namespace {

using namespace std::chrono_literals;
using protocol::Verdict;

constexpr int RunWaitMs = 60'000;
const QString ThreeDevices = QStringLiteral("to,command,data\n1,3,01 02\n2,3,\n3,3,0A\n");

// The simulated bus as the driver layer's backend, with plugging done from
// the test's thread inside a driver call: the layer takes one call at a time,
// so the run's worker never sees the bus change under one of its calls.
class PluggableBus final : public d2xx::Backend {
 public:
  explicit PluggableBus(std::unique_ptr<d2xx::Backend> sim) : sim_(std::move(sim)) {}

  // Runs `change` on the bus within the next driver call the test makes.
  static void Change(const std::function<void()>& change) {
    auto* self = dynamic_cast<PluggableBus*>(d2xx::InstalledBackend());
    ASSERT_NE(self, nullptr);
    {
      const std::lock_guard lock(self->mutex_);
      self->pending_ = change;
    }
    d2xx::DWORD count = 0;
    d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly);
  }

  d2xx::Result CountDevices(d2xx::DWORD& count) override {
    std::function<void()> change;
    {
      const std::lock_guard lock(mutex_);
      change.swap(pending_);
    }
    if (change) change();
    return sim_->CountDevices(count);
  }
  d2xx::Result DeviceDescription(d2xx::DWORD index, std::string& description) override {
    return sim_->DeviceDescription(index, description);
  }
  d2xx::Result OpenByDescription(const std::string& description, std::unique_ptr<d2xx::OpenDevice>& device) override {
    return sim_->OpenByDescription(description, device);
  }

 private:
  std::unique_ptr<d2xx::Backend> sim_;
  std::mutex mutex_;
  std::function<void()> pending_;
};

template <typename T>
T& Child(const QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromLatin1(name));
  if (!child) throw std::runtime_error(std::string("no widget ") + name);
  return *child;
}

class AdapterBarTest : public uitest::WindowTest {
 protected:
  void SetUp() override {
    uitest::WindowTest::SetUp();
    settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
  }
  void TearDown() override {
    bench.reset();
    uitest::WindowTest::TearDown();
  }

  workbench::WorkbenchWindow& Open(workbench::AdapterLister adapters = {}) {
    workbench::WorkbenchSetup setup;
    setup.settings = settings.get();
    setup.adapters = std::move(adapters);
    setup.message = [this](const QString& caption, const QString& text) { messages << caption + u'|' + text; };
    bench = std::make_unique<workbench::WorkbenchWindow>(std::move(setup));
    return *bench;
  }

  // What a user does in the bar: each change is a change of the control.
  void Type(const char* control, const QString& text) {
    if (auto* box = bench->findChild<QComboBox*>(QString::fromLatin1(control))) {
      if (box->isEditable()) {
        box->setCurrentText(text);
      } else {
        box->setCurrentIndex(box->findText(text));
      }
    } else {
      Child<QSpinBox>(*bench, control).setValue(text.toInt());
    }
  }
  QString Shown(const char* control) const {
    if (auto* box = bench->findChild<QComboBox*>(QString::fromLatin1(control))) return box->currentText();
    return QString::number(Child<QSpinBox>(*bench, control).value());
  }
  QStringList Bar() const {
    return {Shown("lineBaud"),      Shown("lineFraming"),         Shown("lineBreak"),
            Shown("lineDirection"), Shown("lineDirectionBefore"), Shown("lineDirectionAfter")};
  }

  std::vector<const sim::Call*> Calls(sim::Op op) const {
    std::vector<const sim::Call*> calls;
    for (const sim::Call& c : bus->Calls()) {
      if (c.op == op) calls.push_back(&c);
    }
    return calls;
  }

  std::vector<Verdict> Verdicts() const {
    std::vector<Verdict> verdicts;
    const workbench::RecordStore& store = bench->Exchanges().Store();
    for (std::size_t i = 0; i < store.Size(); ++i) verdicts.push_back(store.RecordAt(i).Verdict());
    return verdicts;
  }

  // Starts 60 exchanges on adapter A and pulls it out once the first records
  // are in; returns when the window says it waits for the adapter.
  void StartAndPullTheAdapter(workbench::WorkbenchWindow& window) {
    d2xx::InstallBackend(std::make_unique<PluggableBus>(d2xx::InstallBackend(nullptr)));
    window.SetAdapterText(QString::fromLatin1(AdapterA));
    ASSERT_TRUE(window.Runner().LoadFrameListText(ThreeDevices, QStringLiteral("list")));
    window.Runner().SetRepeat(20);
    auto pulled = std::make_shared<bool>(false);
    QObject::connect(&window.Controller(), &workbench::RunController::RecordsArrived, &window, [this, pulled] {
      if (*pulled) return;
      *pulled = true;
      PluggableBus::Change([this] { bus->Unplug(0); });
    });
    ASSERT_TRUE(window.StartRun());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.AdapterWaiting(); }, 5000));
  }

  QTemporaryDir folder;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<workbench::WorkbenchWindow> bench;
  QStringList messages;
};

// 115,200 baud (divisor 26 on the chip's clock), 8E1, no break: what every
// starter of the workbench sets on the adapter.
struct Starter {
  const char* name;
  // Starts on the window; false when it did not start.
  std::function<bool(workbench::WorkbenchWindow&)> start;
  // Ends it again, once it has been seen to run.
  std::function<void(workbench::WorkbenchWindow&)> end;
  bool exchanges;
  // Where the starter tells what the adapter made of the rate.
  std::function<QString(workbench::WorkbenchWindow&)> told;
};

class EveryStarter : public AdapterBarTest, public testing::WithParamInterface<Starter> {};

TEST_P(EveryStarter, TakesTheBarsLine) {
  const Starter& s = GetParam();
  // The devices on the bus understand only that line.
  bus->SetBusLine(0, 26, d2xx::EightDataBits, d2xx::OneStopBit, 2);
  workbench::WorkbenchWindow& window = Open();
  window.SetAdapterText(QString::fromLatin1(AdapterA));
  Type("lineBaud", QStringLiteral("115200"));
  Type("lineFraming", QStringLiteral("8E1"));
  Type("lineBreak", QStringLiteral("0"));
  ASSERT_TRUE(s.start(window)) << messages.join(u'\n').toStdString();
  // The chip's clock divided by 26 is not quite 115,200: the user is told in
  // the workbench's words.
  const QString made = workbench::LineBar::MadeRateText(115'200, 115'385);
  EXPECT_TRUE(s.told(window).contains(made)) << s.told(window).toStdString();
  s.end(window);

  const auto divisors = Calls(sim::Op::SetDivisor);
  ASSERT_FALSE(divisors.empty());
  for (const sim::Call* c : divisors) EXPECT_EQ(c->args, std::vector<std::uint32_t>{26});
  const auto codes = Calls(sim::Op::SetDataCharacteristics);
  ASSERT_FALSE(codes.empty());
  for (const sim::Call* c : codes) EXPECT_EQ(c->args, (std::vector<std::uint32_t>{8, 0, 2}));
  EXPECT_TRUE(Calls(sim::Op::SetBreakOn).empty());
  if (s.exchanges) {
    const std::vector<Verdict> verdicts = Verdicts();
    ASSERT_FALSE(verdicts.empty());
    EXPECT_EQ(verdicts.front(), Verdict::Ok);
  }
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

bool RunToEnd(workbench::WorkbenchWindow& w, const std::function<bool()>& start) {
  QSignalSpy finished(&w.Controller(), &workbench::RunController::Finished);
  return start() && finished.wait(RunWaitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Starters, EveryStarter,
    testing::Values(
        Starter{"Run",
                [](workbench::WorkbenchWindow& w) {
                  return w.Runner().LoadFrameListText(ThreeDevices, QStringLiteral("list")) &&
                         RunToEnd(w, [&] { return w.StartRun(); });
                },
                [](workbench::WorkbenchWindow&) {}, true, [](workbench::WorkbenchWindow& w) { return w.Line().Note(); }},
        Starter{"Scan",
                [](workbench::WorkbenchWindow& w) {
                  w.Scan().SetRange(1, 3);
                  return RunToEnd(w, [&] { return w.StartScan(); });
                },
                [](workbench::WorkbenchWindow&) {}, true, [](workbench::WorkbenchWindow& w) { return w.Line().Note(); }},
        Starter{"Capture", [](workbench::WorkbenchWindow& w) { return w.Bus().Start(); },
                [](workbench::WorkbenchWindow& w) { w.Bus().Stop(); }, false,
                [](workbench::WorkbenchWindow& w) { return w.Bus().WarningText(); }},
        Starter{"Serve",
                [](workbench::WorkbenchWindow& w) {
                  const auto table = std::filesystem::temp_directory_path() /
                                     ("bar-devices-" + std::to_string(::getpid()) + ".csv");
                  std::ofstream(table) << "to,reply_data\n1,00\n";
                  const bool started = workbenchtest::OpenedTable(w.Devices(), QString::fromStdString(table.string())) &&
                                       w.Devices().Start();
                  std::filesystem::remove(table);
                  return started;
                },
                [](workbench::WorkbenchWindow& w) { w.Devices().Stop(); }, false,
                [](workbench::WorkbenchWindow& w) { return w.Devices().StatusText(); }}),
    [](const testing::TestParamInfo<Starter>& p) { return std::string(p.param.name); });

TEST_F(AdapterBarTest, TheLineIsKeptPerAdapterAndComesBackWithIt) {
  const workbench::AdapterLister listed = [] {
    return QList<workbench::AdapterInfo>{{QStringLiteral("USB-RS485 Cable"), QStringLiteral("ttyUSB3"), QStringLiteral("FT1234AB")}};
  };
  workbench::WorkbenchWindow& window = Open(listed);
  window.SetAdapterText(QStringLiteral("USB-RS485 Cable"));
  Type("lineBaud", QStringLiteral("115200"));
  Type("lineFraming", QStringLiteral("8N1"));
  // An adapter with nothing kept shows what the bar holds; what is set then
  // is its own.
  window.SetAdapterText(QStringLiteral("/dev/ttyACM0"));
  const QStringList cable = {QStringLiteral("115200"), QStringLiteral("8N1"), QStringLiteral("1000"),
                             QStringLiteral("авто"),   QStringLiteral("0"),   QStringLiteral("0")};
  EXPECT_EQ(Bar(), cable);
  Type("lineBaud", QStringLiteral("9600"));
  Type("lineFraming", QStringLiteral("7E1"));
  Type("lineBreak", QStringLiteral("0"));
  Type("lineDirection", QStringLiteral("RTS"));
  Type("lineDirectionBefore", QStringLiteral("250"));
  Type("lineDirectionAfter", QStringLiteral("1500"));

  const QStringList acm = {QStringLiteral("9600"), QStringLiteral("7E1"), QStringLiteral("0"),
                           QStringLiteral("RTS"),  QStringLiteral("250"), QStringLiteral("1500")};
  window.SetAdapterText(QStringLiteral("USB-RS485 Cable"));
  EXPECT_EQ(Bar(), cable);
  // The same adapter by its port: it is known by its serial number.
  window.SetAdapterText(QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(Bar(), acm);
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB3"));
  EXPECT_EQ(Bar(), cable);

  // The list refilled while a rate is half typed leaves it as typed.
  Type("lineBaud", QStringLiteral("4"));
  window.Adapters().Refresh();
  EXPECT_EQ(Shown("lineBaud"), QStringLiteral("4"));
  Type("lineBaud", QStringLiteral("115200"));

  // The next session starts on the last adapter with its line.
  window.SetAdapterText(QStringLiteral("/dev/ttyACM0"));
  bench.reset();
  workbench::WorkbenchWindow& again = Open(listed);
  EXPECT_EQ(again.AdapterText(), QStringLiteral("/dev/ttyACM0"));
  EXPECT_EQ(Bar(), acm);
  again.SetAdapterText(QStringLiteral("USB-RS485 Cable"));
  EXPECT_EQ(Bar(), cable);
}

TEST_F(AdapterBarTest, ARunWaitsForItsAdapterAndGoesOnWhenItIsBack) {
  workbench::WorkbenchWindow& window = Open();
  QSignalSpy finished(&window.Controller(), &workbench::RunController::Finished);
  ASSERT_NO_FATAL_FAILURE(StartAndPullTheAdapter(window));
  EXPECT_EQ(window.ProgressText(), QStringLiteral("Адаптер отключён, жду…"));
  EXPECT_TRUE(Child<QPushButton>(window, "runStop").isEnabled());
  EXPECT_TRUE(window.Running());
  PluggableBus::Change([this] { bus->Replug(0); });
  ASSERT_TRUE(finished.wait(RunWaitMs));

  // One row for the outage, one for the return, and every exchange of the
  // run made after all.
  const std::vector<Verdict> verdicts = Verdicts();
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Verdict::AdapterGone), 1);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Verdict::AdapterBack), 1);
  const auto gone = std::find(verdicts.begin(), verdicts.end(), Verdict::AdapterGone);
  ASSERT_NE(gone, verdicts.end());
  EXPECT_EQ(*(gone + 1), Verdict::AdapterBack);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Verdict::Ok), 60);
  EXPECT_FALSE(window.AdapterWaiting());
  // The outage is no exchange: the counts are the run's 60, all passed.
  EXPECT_EQ(window.Counts().Exchanges(), 60u);
  EXPECT_EQ(window.Counts().Failed(), 0u);
  EXPECT_TRUE(window.ProgressText().startsWith(QStringLiteral("Готово. 60 из 60 · прошли 60 · не прошли 0")))
      << window.ProgressText().toStdString();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(AdapterBarTest, StopEndsTheWaitForTheAdapterAtOnce) {
  workbench::WorkbenchWindow& window = Open();
  QSignalSpy finished(&window.Controller(), &workbench::RunController::Finished);
  ASSERT_NO_FATAL_FAILURE(StartAndPullTheAdapter(window));
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(&Child<QPushButton>(window, "runStop"), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(RunWaitMs));
  EXPECT_LT(clock.elapsed(), 1000);

  EXPECT_FALSE(window.Running());
  EXPECT_TRUE(window.ProgressText().startsWith(QStringLiteral("Остановлено. "))) << window.ProgressText().toStdString();
  EXPECT_FALSE(window.ProgressText().contains(workbench::WorkbenchWindow::AdapterWaitText()));
  // Stopped by the user, not lost: no box.
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

// Unplugged before the first exchange is an adapter missing at the start, no wait.
TEST_F(AdapterBarTest, AnAdapterMissingAtTheStartEndsTheRunWithOneBox) {
  workbench::WorkbenchWindow& window = Open();
  bus->Unplug(0);
  window.SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(window.Runner().LoadFrameListText(ThreeDevices, QStringLiteral("list")));
  ASSERT_TRUE(RunToEnd(window, [&] { return window.StartRun(); }));
  EXPECT_FALSE(window.AdapterWaiting());
  ASSERT_EQ(messages.size(), 1);
  // The workbench's words first, the driver's below them.
  const QStringList lines = messages[0].split(u'\n');
  ASSERT_EQ(lines.size(), 2) << messages[0].toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Сценарий|Адаптер «%1» не найден: он не подключён или назван иначе. Сценарий не начат.")
                          .arg(QString::fromLatin1(AdapterA)));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Подробности: "))) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("not found"))) << lines[1].toStdString();
}

// A rate the adapter cannot make is refused as the adapter opens, before the
// first exchange: one box for the run, the workbench's words first and what
// the port refused as its details.
TEST_F(AdapterBarTest, ARunOnARateTheAdapterCannotMakeEndsWithOneBox) {
  workbench::WorkbenchWindow& window = Open();
  window.SetAdapterText(QString::fromLatin1(AdapterA));
  Type("lineBaud", QStringLiteral("7000000"));
  ASSERT_TRUE(window.Runner().LoadFrameListText(ThreeDevices, QStringLiteral("list")));
  ASSERT_TRUE(RunToEnd(window, [&] { return window.StartRun(); }));
  ASSERT_EQ(messages.size(), 1);
  const QStringList lines = messages[0].split(u'\n');
  ASSERT_EQ(lines.size(), 2) << messages[0].toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Сценарий|Порт адаптера «%1» не принял настройку линии: сценарий не начат.")
                          .arg(QString::fromLatin1(AdapterA)));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Подробности: %1: the port refused 7000000 baud: ")
                                      .arg(QString::fromLatin1(AdapterA))))
      << lines[1].toStdString();
  EXPECT_EQ(window.Counts().Exchanges(), 0u);
}

struct RefusedLine {
  const char* name;
  QString baud;
  const char* direction;
  // The page's own words, and part of the driver's under them.
  QString reason;
  QString details;
  bool unplugged = false;
};

class DevicesPageLine : public AdapterBarTest, public testing::WithParamInterface<RefusedLine> {};

TEST_P(DevicesPageLine, ALineTheAdapterCannotMakeIsRefusedWithTheReason) {
  const RefusedLine& c = GetParam();
  workbench::WorkbenchWindow& window = Open();
  window.SetAdapterText(QString::fromLatin1(AdapterA));
  const auto table = std::filesystem::path(folder.filePath(QStringLiteral("devices.csv")).toStdString());
  std::ofstream(table) << "to,reply_data\n1,00\n";
  workbench::DevicesPage& page = window.Devices();
  ASSERT_TRUE(workbenchtest::OpenedTable(page, QString::fromStdString(table.string())));
  Type("lineBaud", c.baud);
  Type("lineDirection", QString::fromUtf8(c.direction));
  QSignalSpy active(&page, &workbench::DevicesPage::ServingActiveChanged);
  if (c.unplugged) bus->Unplug(0);
  EXPECT_FALSE(page.Start());
  EXPECT_FALSE(page.Serving());
  EXPECT_EQ(active.count(), 0);
  EXPECT_TRUE(page.StatusText().startsWith(c.reason)) << page.StatusText().toStdString();
  EXPECT_TRUE(page.Details().contains(c.details)) << page.Details().toStdString();

  // Nothing was left open: the window's line serves at once.
  if (c.unplugged) bus->Replug(0);
  Type("lineBaud", QStringLiteral("250000"));
  Type("lineDirection", QStringLiteral("авто"));
  ASSERT_TRUE(page.Start()) << page.StatusText().toStdString();
  EXPECT_TRUE(page.StatusText().contains(QStringLiteral("Линия: 250000 8N2"))) << page.StatusText().toStdString();
  EXPECT_TRUE(page.Details().isEmpty()) << page.Details().toStdString();
  page.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DevicesPageLine,
    testing::Values(RefusedLine{"NoDivisorMakesTheRate", QStringLiteral("7000000"), "авто",
                                QStringLiteral("Адаптер «RS485 Simulator A» не открылся на линии 7000000 8N2"),
                                QStringLiteral("7000000 baud")},
                    RefusedLine{"NoRateAtAll", QString(), "авто", QStringLiteral("Скорость «» не годится"), QString()},
                    RefusedLine{"NotThere", QStringLiteral("250000"), "авто",
                                QStringLiteral("Адаптер «RS485 Simulator A» не найден: он не подключён или назван иначе."),
                                QStringLiteral("not found"), true}),
    [](const testing::TestParamInfo<RefusedLine>& p) { return std::string(p.param.name); });

// The bus page and the devices page on an adapter pulled out, as listen and
// serve: one row says it is gone, the page says it waits, and once it is back
// another row says so and the page goes on; Стоп ends the wait instead.
struct PageOutage {
  const char* name;
  std::function<bool(workbench::WorkbenchWindow&, const QString& table)> start;
  std::function<void(workbench::WorkbenchWindow&)> stop;
  std::function<bool(workbench::WorkbenchWindow&)> running;
  std::function<bool(workbench::WorkbenchWindow&)> waiting;
  std::function<QString(workbench::WorkbenchWindow&)> status;
  // The verdicts of the page's outage rows, in order.
  std::function<std::vector<Verdict>(workbench::WorkbenchWindow&)> outages;
  // What the page has heard on the line so far.
  std::function<std::uint64_t(workbench::WorkbenchWindow&)> heard;
};

void PrintTo(const PageOutage& p, std::ostream* os) { *os << p.name; }

class PagesOutage : public AdapterBarTest, public testing::WithParamInterface<PageOutage> {
 protected:
  // Starts the page on adapter A and pulls the adapter out once it has heard
  // the line; returns when the page says it waits.
  void StartAndPull(workbench::WorkbenchWindow& window) {
    const PageOutage& p = GetParam();
    d2xx::InstallBackend(std::make_unique<PluggableBus>(d2xx::InstallBackend(nullptr)));
    window.SetAdapterText(QString::fromLatin1(AdapterA));
    const QString table = folder.filePath(QStringLiteral("devices.csv"));
    std::ofstream(table.toStdString()) << "to,reply_data\n1,00\n";
    ASSERT_TRUE(p.start(window, table)) << p.status(window).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.heard(window) > 0; }, RunWaitMs)) << p.status(window).toStdString();
    PluggableBus::Change([this] { bus->Unplug(0); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.waiting(window); }, RunWaitMs)) << p.status(window).toStdString();
  }
};

TEST_P(PagesOutage, GoOnAfterTheAdapterIsPulledOutAndPluggedIn) {
  const PageOutage& p = GetParam();
  workbench::WorkbenchWindow& window = Open();
  ASSERT_NO_FATAL_FAILURE(StartAndPull(window));
  EXPECT_TRUE(p.running(window));
  EXPECT_TRUE(p.status(window).contains(workbench::WorkbenchWindow::AdapterWaitText())) << p.status(window).toStdString();
  EXPECT_EQ(p.outages(window), std::vector<Verdict>{Verdict::AdapterGone});
  // Nobody else takes the adapter meanwhile.
  EXPECT_FALSE(window.Lease().BusyText().isEmpty());

  PluggableBus::Change([this] { bus->Replug(0); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !p.waiting(window); }, RunWaitMs)) << p.status(window).toStdString();
  const std::uint64_t heardBack = p.heard(window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.heard(window) > heardBack; }, RunWaitMs)) << p.status(window).toStdString();
  EXPECT_TRUE(p.running(window));
  EXPECT_FALSE(p.status(window).contains(workbench::WorkbenchWindow::AdapterWaitText())) << p.status(window).toStdString();
  EXPECT_EQ(p.outages(window), (std::vector<Verdict>{Verdict::AdapterGone, Verdict::AdapterBack}));
  p.stop(window);
  EXPECT_FALSE(p.running(window));
  EXPECT_TRUE(window.Lease().BusyText().isEmpty());
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_P(PagesOutage, StopEndsTheWaitForTheAdapter) {
  const PageOutage& p = GetParam();
  workbench::WorkbenchWindow& window = Open();
  ASSERT_NO_FATAL_FAILURE(StartAndPull(window));
  p.stop(window);
  EXPECT_FALSE(p.running(window));
  EXPECT_FALSE(p.waiting(window));
  EXPECT_FALSE(p.status(window).contains(workbench::WorkbenchWindow::AdapterWaitText())) << p.status(window).toStdString();
  EXPECT_EQ(p.outages(window), std::vector<Verdict>{Verdict::AdapterGone});
  // The adapter is free for the next job once it is back.
  EXPECT_TRUE(window.Lease().BusyText().isEmpty());
  PluggableBus::Change([this] { bus->Replug(0); });
  ASSERT_TRUE(p.start(window, folder.filePath(QStringLiteral("devices.csv")))) << p.status(window).toStdString();
  p.stop(window);
}

std::vector<Verdict> BusOutages(workbench::WorkbenchWindow& w) {
  std::vector<Verdict> outages;
  for (int row = 0; row < w.Bus().Rows(); ++row) {
    if (const workbench::BusOutage* o = w.Bus().OutageAt(row)) outages.push_back(o->outage.verdict);
  }
  return outages;
}

std::vector<Verdict> DevicesOutages(workbench::WorkbenchWindow& w) {
  std::vector<Verdict> outages;
  for (int row = 0; row < w.Devices().Outages(); ++row) {
    const QString text = w.Devices().OutageRow(row);
    for (const Verdict v : {Verdict::AdapterGone, Verdict::AdapterBack}) {
      if (text.contains(workbench::VerdictText(v))) outages.push_back(v);
    }
  }
  return outages;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagesOutage,
    testing::Values(
        PageOutage{"Bus", [](workbench::WorkbenchWindow& w, const QString&) { return w.Bus().Start(); },
                   [](workbench::WorkbenchWindow& w) { w.Bus().Stop(); },
                   [](workbench::WorkbenchWindow& w) { return w.Bus().Capturing(); },
                   [](workbench::WorkbenchWindow& w) { return w.Bus().AdapterWaiting(); },
                   [](workbench::WorkbenchWindow& w) { return w.Bus().WarningText(); }, BusOutages,
                   [](workbench::WorkbenchWindow& w) { return std::uint64_t{w.Bus().Counts().Frames()}; }},
        PageOutage{"Devices",
                   [](workbench::WorkbenchWindow& w, const QString& table) {
                     return workbenchtest::OpenedTable(w.Devices(), table) && w.Devices().Start();
                   },
                   [](workbench::WorkbenchWindow& w) { w.Devices().Stop(); },
                   [](workbench::WorkbenchWindow& w) { return w.Devices().Serving(); },
                   [](workbench::WorkbenchWindow& w) { return w.Devices().AdapterWaiting(); },
                   [](workbench::WorkbenchWindow& w) { return w.Devices().StatusText(); }, DevicesOutages,
                   [](workbench::WorkbenchWindow& w) { return w.Devices().Counts().heard; }}),
    [](const testing::TestParamInfo<PageOutage>& p) { return std::string(p.param.name); });

// The widths the workbench has: its least, beside the main window on a
// 1366 x 768 screen, and its own default. Every control of the line row is
// shown whole inside the window, none behind a button; the delays only where
// the transmitter is switched.
TEST_F(AdapterBarTest, TheWholeLineRowIsInSightAtEveryWidth) {
  workbench::WorkbenchWindow& window = Open();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const char* const always[] = {"lineBaud", "lineFraming", "lineBreak", "lineDirection"};
  const char* const delays[] = {"lineDirectionBefore", "lineDirectionAfter"};
  const QWidget& pages = Child<QWidget>(window, "pages");
  for (const int width : {window.minimumWidth(), 480, 1200}) {
    for (const char* direction : {"авто", "RTS"}) {
      SCOPED_TRACE(std::to_string(width) + " " + direction);
      Type("lineDirection", QString::fromUtf8(direction));
      window.resize(width, 700);
      QTest::qWait(20);
      const bool switched = QString::fromUtf8(direction) != QStringLiteral("авто");
      std::vector<const char*> shown(std::begin(always), std::end(always));
      if (switched) shown.insert(shown.end(), std::begin(delays), std::end(delays));
      std::set<int> rows;
      for (const char* name : shown) {
        const auto& control = Child<QWidget>(window, name);
        EXPECT_TRUE(control.isVisible()) << name;
        const QRect at(control.mapTo(&window, QPoint(0, 0)), control.size());
        EXPECT_GE(at.left(), 0) << name;
        EXPECT_LE(at.right(), window.width() - 1) << name;
        // Above the pages, never over them.
        EXPECT_LE(at.bottom(), pages.mapTo(&window, QPoint(0, 0)).y()) << name;
        rows.insert(at.center().y());
      }
      for (const char* name : delays) EXPECT_EQ(Child<QWidget>(window, name).isVisible(), switched) << name;
      // A wide window has it all on one row.
      if (width == 1200) {
        EXPECT_EQ(rows.size(), 1u);
      }
    }
  }
}

// The transmitter's delays go with the direction control: in the line a page
// starts on, in its text, and kept for the adapter; under auto there are none,
// and what was typed is back when the adapter is switched again.
TEST_F(AdapterBarTest, TheDelaysGoWithTheDirection) {
  workbench::WorkbenchWindow& window = Open();
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB0"));
  workbench::LineBar& bar = window.Line();
  Type("lineDirection", QStringLiteral("ядро RS-485"));
  Type("lineDirectionBefore", QStringLiteral("2000"));
  Type("lineDirectionAfter", QStringLiteral("500"));
  QString error;
  std::optional<workbench::LineChoice> choice = bar.Choice(error);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->direction, protocol::Direction::Kernel);
  EXPECT_EQ(choice->before, 2000us);
  EXPECT_EQ(choice->after, 500us);
  EXPECT_TRUE(workbench::LineBar::Text(*choice).endsWith(QStringLiteral("передатчик: ядро RS-485 (до кадра 2000 мкс, после 500 мкс)")))
      << workbench::LineBar::Text(*choice).toStdString();

  Type("lineDirection", QStringLiteral("авто"));
  choice = bar.Choice(error);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->before, 0us);
  EXPECT_EQ(choice->after, 0us);
  Type("lineDirection", QStringLiteral("RTS"));
  EXPECT_EQ(Shown("lineDirectionBefore"), QStringLiteral("2000"));

  // Kept for the adapter; a value edited out of bounds by hand is not taken.
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB1"));
  Type("lineDirection", QStringLiteral("RTS"));
  Type("lineDirectionBefore", QStringLiteral("0"));
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(Shown("lineDirectionBefore"), QStringLiteral("2000"));
  EXPECT_EQ(Shown("lineDirectionAfter"), QStringLiteral("500"));
  const QString key = QStringLiteral("line/") +
                      QString::fromLatin1(QUrl::toPercentEncoding(workbench::LineBar::AdapterKey(QStringLiteral("/dev/ttyUSB0"), {})));
  settings->setValue(key + QStringLiteral("/direction_before_us"), 200'000);
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB1"));
  window.SetAdapterText(QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(Shown("lineDirectionBefore"), QStringLiteral("0"));
  EXPECT_EQ(Shown("lineDirectionAfter"), QStringLiteral("500"));
}

TEST_F(AdapterBarTest, TheStatusLineFitsANarrowWindowAndKeepsItsWholeText) {
  workbench::WorkbenchWindow& window = Open();
  window.resize(window.minimumSize());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(window.Runner().LoadFrameListText(ThreeDevices, QStringLiteral("list")));
  window.Runner().SetRepeat(2);
  ASSERT_TRUE(RunToEnd(window, [&] { return window.StartRun(); }));
  QTest::qWait(20);

  const auto& label = Child<workbench::ElidedLabel>(window, "runProgressText");
  const QStatusBar& status = *window.statusBar();
  const auto& stop = Child<QPushButton>(window, "runStop");
  EXPECT_TRUE(label.Elided());
  EXPECT_TRUE(label.text().endsWith(QStringLiteral("…"))) << label.text().toStdString();
  EXPECT_EQ(label.toolTip(), window.ProgressText());
  EXPECT_EQ(label.accessibleDescription(), window.ProgressText());
  EXPECT_TRUE(window.ProgressText().contains(QStringLiteral("не прошли 0"))) << window.ProgressText().toStdString();
  EXPECT_LE(label.geometry().right(), stop.geometry().left());
  EXPECT_LE(stop.geometry().right(), status.width());
  EXPECT_TRUE(stop.isVisible());

  // Wide enough, it is shown whole.
  window.resize(1200, 700);
  QTest::qWait(20);
  EXPECT_FALSE(label.Elided());
  EXPECT_EQ(label.text(), window.ProgressText());
  EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
