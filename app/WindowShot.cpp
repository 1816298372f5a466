// Pictures of the windows for the documentation, on the simulated bus: Form1
// as it starts and after a Send to device 1; then the workbench's runner
// during a run (and Form1 beside it), the exchange table with one exchange's
// detail, the latency page and a scan after it. Usage: rs485-window-shot DIR
// With --screen NAME: the whole screen (under a window manager, on a real
// display) after a run, both windows where they open, into DIR/NAME.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "app/WorkbenchLink.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/DemoBus.h"
#include "ui/DeviceComboBox.h"
#include "ui/MaskEdit.h"
#include "ui/TForm1.h"
#include "workbench/BusPage.h"
#include "workbench/ExchangesPage.h"
#include "workbench/RunnerPage.h"
#include "workbench/ScanPage.h"

namespace {

bool Save(QWidget& window, const QDir& dir, const char* name) {
  QApplication::processEvents();
  const QString path = dir.filePath(QString::fromLatin1(name));
  if (!window.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// Turns the event loop until `done` holds.
template <class Done>
void RunUntil(Done done) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(10);
  loop.exec();
}

// Three devices answer; address 5 stays silent; one row asks for a reply
// the device does not give.
const char FrameList[] =
    "to,command,data,expect,expect_data,comment\n"
    "1,3,01 02,,,\n"
    "2,3,10 20 30,,,\n"
    "3,3,,,,\n"
    "5,3,,none,,nobody at 5\n"
    "2,4,AA,,BB,wrong data expected\n";

// The workbench on the simulated bus, its messages on stderr.
workbench::WorkbenchSetup SimulatedWorkbench() {
  workbench::WorkbenchSetup setup;
  setup.adapters = app::AdapterListerFor(app::BusChoice::Simulated);
  setup.latencyQuery = app::LatencyQueryFor(app::BusChoice::Simulated);
  setup.message = [](const QString&, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  return setup;
}

bool WorkbenchPictures(ui::TForm1& form, const QDir& dir) {
  app::WorkbenchLink link(form, SimulatedWorkbench());
  workbench::WorkbenchWindow& bench = link.Window();
  bench.ShowPage(workbench::Page::Runner);
  bench.SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
  bench.Runner().LoadFrameListText(QString::fromLatin1(FrameList), QStringLiteral("docs"));
  bench.Runner().SetRepeat(60);
  bench.Runner().SetInterval(5);

  bool ok = true;
  bench.StartRun();
  RunUntil([&] { return bench.Counts().Exchanges() >= 120; });
  ok = Save(bench, dir, "workbench-run.png") && ok;
  ok = Save(form, dir, "window-during-run.png") && ok;
  RunUntil([&] { return !bench.Running(); });

  bench.ShowPage(workbench::Page::Exchanges);
  QTableView& table = bench.ExchangeTable().Table();
  table.selectRow(4);
  table.setCurrentIndex(table.model()->index(4, 0));
  ok = Save(bench, dir, "workbench-exchanges.png") && ok;
  bench.ShowPage(workbench::Page::Latency);
  ok = Save(bench, dir, "workbench-latency.png") && ok;

  bench.ShowPage(workbench::Page::Scan);
  bench.Scan().SetRange(0, 47);
  bench.StartScan();
  RunUntil([&] { return !bench.Running(); });
  ok = Save(bench, dir, "workbench-scan.png") && ok;

  // The bus page listening to the simulated master's polls.
  bench.ShowPage(workbench::Page::Bus);
  workbench::BusPage& bus = bench.Bus();
  if (!bus.Start()) return false;
  RunUntil([&] { return bus.Rows() >= 40; });
  bus.Table().selectRow(1);
  bus.Table().setCurrentIndex(bus.Table().model()->index(1, 0));
  ok = Save(bench, dir, "workbench-bus.png") && ok;
  bus.Stop();
  return ok;
}

void Settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  RunUntil([&] { return clock.elapsed() >= ms; });
}

// Both windows as a user meets them: the main window, the workbench opened
// beside it, a run of the frame list, the exchange table with a row chosen.
bool ScreenPicture(ui::TForm1& form, const QDir& dir, const QString& name) {
  form.show();
  Settle(1500);
  form.ComboBox1->setEditText(QString::fromLatin1(sim::DemoAdapterA));
  form.WriteHeaderText(ui::HeaderField::Destination, "001");
  form.WriteHeaderText(ui::HeaderField::Command, "003");
  form.Memo1->setPlainText(QStringLiteral("01 02 0A "));
  form.Button1->click();
  app::WorkbenchLink link(form, SimulatedWorkbench());
  workbench::WorkbenchWindow& bench = link.Window();
  bench.ShowPage(workbench::Page::Runner, false);
  bench.SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
  bench.Runner().LoadFrameListText(QString::fromLatin1(FrameList), QStringLiteral("docs"));
  bench.Runner().SetRepeat(4);
  bench.StartRun();
  RunUntil([&] { return !bench.Running(); });
  bench.ShowPage(workbench::Page::Exchanges, false);
  QTableView& table = bench.ExchangeTable().Table();
  table.selectRow(4);
  table.setCurrentIndex(table.model()->index(4, 0));
  Settle(1500);
  const QString path = dir.filePath(name);
  if (!form.screen()->grabWindow(0).save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const bool screen = argc == 4 && QByteArray(argv[2]) == "--screen";
  if (argc != 2 && !screen) {
    std::fprintf(stderr, "usage: %s DIR [--screen NAME]\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  d2xx::InstallBackend(sim::MakeDemoBackend());
  // A picture has no use for an error box; say it on the terminal instead.
  D2XXUnit::SetErrorSink(nullptr);

  ui::TForm1 form;
  if (screen) {
    const bool taken = ScreenPicture(form, dir, QString::fromLocal8Bit(argv[3]));
    d2xx::InstallBackend(nullptr);
    return taken ? 0 : 1;
  }
  form.show();
  if (!Save(form, dir, "window-start.png")) return 1;

  form.ComboBox1->setEditText(QString::fromLatin1(sim::DemoAdapterA));
  form.WriteHeaderText(ui::HeaderField::Destination, "001");
  form.WriteHeaderText(ui::HeaderField::Source, "002");
  form.WriteHeaderText(ui::HeaderField::Command, "003");
  form.WriteHeaderText(ui::HeaderField::Extension, "04660");
  form.Memo1->setPlainText(QStringLiteral("01 02 0A "));
  form.Button1->click();
  form.Button1->click();
  bool saved = Save(form, dir, "window-after-send.png");
  saved = WorkbenchPictures(form, dir) && saved;
  d2xx::InstallBackend(nullptr);
  return saved ? 0 : 1;
}
