// The main window and the workbench, wired as the program wires them, over the
// simulated bus: F2 and F3 open the workbench; a Send adds one decoded row and
// leaves the monitor as it was; a run fills the table, the monitor and the
// counters, owns the Send button while it runs, and stops within one exchange.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <variant>

#include "app/StartOptions.h"
#include "app/WorkbenchLink.h"
#include "exchange/records/Limits.h"
#include "exchange/records/Writers.h"
#include "tests/ui/WindowFixture.h"
#include "tests/workbench/OpenedTable.h"
#include "ui/DeviceComboBox.h"
#include "ui/SendCommand.h"
#include "workbench/AdaptersPage.h"
#include "workbench/BusPage.h"
#include "workbench/DevicesPage.h"
#include "workbench/ExchangeTableModel.h"
#include "workbench/ExchangesPage.h"
#include "workbench/LineBar.h"
#include "workbench/Placement.h"
#include "workbench/RunController.h"
#include "workbench/RunnerPage.h"
#include "workbench/ScanPage.h"
#include "workbench/WindowSend.h"

namespace {

using workbench::ExchangeTableModel;

// A page's own widget, found by the name screen readers and tests know it by.
template <typename T>
T& Child(const QObject& page, const char* name) {
  // Qt searches the whole tree below the page, and both the type and the object name must match. A
  // miss throws instead of giving a null reference; GoogleTest reports the exception as a failure
  // of that one test and goes on with the next.
  T* child = page.findChild<T*>(QString::fromLatin1(name));
  if (!child) throw std::runtime_error(std::string("no widget ") + name);
  return *child;
}
QTableWidget& FrameTable(const workbench::RunnerPage& r) { return Child<QTableWidget>(r, "frameList"); }
QSpinBox& Spin(const QObject& page, const char* name) { return Child<QSpinBox>(page, name); }

// Long enough for any run these tests start on the simulated bus.
constexpr int RunWaitMs = 60'000;

// Start brings up the main window, StartLinked lays the link over it, and TearDown takes the two
// down in the opposite order. A test that needs its own setup or two links calls Start alone and
// leaves link null.
class WorkbenchLinkTest : public uitest::WindowTest {
 protected:
  void StartLinked(workbench::WorkbenchSetup setup = {}) {
    Start();
    // Whatever message handler the caller put in the setup is replaced here, so the workbench's
    // boxes land in messages as "caption|text" and no modal box stops the test.
    setup.message = [this](const QString& caption, const QString& text) { messages << caption + u'|' + text; };
    link = std::make_unique<app::WorkbenchLink>(*form, std::move(setup));
  }
  void TearDown() override {
    // The link was built on *form, so it has to go while the form still stands. Its message
    // handler also writes to messages, which is declared after link and would otherwise be
    // destroyed before it. Resetting a null link does nothing.
    link.reset();
    uitest::WindowTest::TearDown();
  }

  // Tests call this straight after StartLinked, while HasWindow is still false, so asking for the
  // window is enough to create it. A test about whether the window exists must check HasWindow
  // before it calls this.
  workbench::WorkbenchWindow& Bench() { return link->Window(); }

  // Starts the frame list on an adapter and waits for the run to end.
  void Run(const QString& adapter, const QString& frameList, int repeat) {
    Bench().SetAdapterText(adapter);
    // A failed ASSERT leaves only Run, not the test that called it: the test goes on and its own
    // expectations then fail as well.
    ASSERT_TRUE(Bench().Runner().LoadFrameListText(frameList, QStringLiteral("test")));
    Bench().Runner().SetRepeat(repeat);
    // The spy counts from before the start, but wait() returns true only for a signal that arrives
    // while it waits. Run therefore relies on Finished coming through the event loop, after
    // StartRun has returned, even when the adapter is missing.
    QSignalSpy finished(&Bench().Controller(), &workbench::RunController::Finished);
    ASSERT_TRUE(Bench().StartRun()) << Bench().Runner().ErrorText().toStdString();
    ASSERT_TRUE(finished.wait(RunWaitMs));
  }

  // Without a role, data() gives the display text, so tests compare what the user reads. Exact
  // values such as the verdict are taken from Store() instead.
  QString Cell(int row, int column) { return link->Exchanges().index(row, column).data().toString(); }

  std::unique_ptr<app::WorkbenchLink> link;
  QStringList messages;
};

// Destinations 1, 2 and 3 are the addresses that answer on the simulated bus, as the scan test
// below also finds. The second row has an empty data cell, so each run over this list also covers
// a request without data.
const QString ThreeDevices = QStringLiteral("to,from,command,data\n1,0,3,01 02\n2,0,3,\n3,0,3,0A\n");

TEST_F(WorkbenchLinkTest, F2OpensTheExchangeTableAndF3TheRunner) {
  StartLinked();
  EXPECT_FALSE(link->HasWindow());
  // The key goes to an input box and not to the form itself, since that is where the focus usually
  // is when a user presses it.
  QTest::keyClick(form->MaskEdit1, Qt::Key_F3);
  ASSERT_TRUE(link->HasWindow());
  EXPECT_TRUE(Bench().isVisible());
  EXPECT_EQ(Bench().CurrentPage(), workbench::Page::Runner);
  // The workbench may have become the active window when it opened. The main window is made active
  // again so that the next key is handled there.
  form->activateWindow();
  QTest::keyClick(form->Memo2, Qt::Key_F2);
  EXPECT_EQ(Bench().CurrentPage(), workbench::Page::Exchanges);
  // The keys type nothing into the box that has the focus.
  EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
}

TEST_F(WorkbenchLinkTest, TheMonitorsContextMenuOpensThemToo) {
  StartLinked();
  // The menu is handed over to the caller, so the unique_ptr deletes it at the end of the test.
  std::unique_ptr<QMenu> menu(form->Memo2->CreateContextMenu());
  const QList<QAction*> actions = menu->actions();
  // Entries 0 to 2 are indexed below, so a shorter menu has to end the test here.
  ASSERT_GE(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Обмены…"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Сценарий…"));
  EXPECT_TRUE(actions[2]->isSeparator());
  // The runner comes first on purpose: its action has to create the window, and the next one has
  // to change the page of a window that is already open.
  actions[1]->trigger();
  ASSERT_TRUE(link->HasWindow());
  EXPECT_EQ(Bench().CurrentPage(), workbench::Page::Runner);
  actions[0]->trigger();
  EXPECT_EQ(Bench().CurrentPage(), workbench::Page::Exchanges);
}

TEST_F(WorkbenchLinkTest, ASendAddsOneDecodedRowAndTheMonitorKeepsItsLines) {
  StartLinked();
  form->ComboBox1->setEditText(QString::fromLatin1(AdapterA));
  // Different numbers for destination and source make the swap visible: the request carries 02 09
  // and the reply 09 02. With equal numbers a reply that failed to swap them would pass.
  form->WriteHeaderText(ui::HeaderField::Destination, "002");
  form->WriteHeaderText(ui::HeaderField::Source, "009");
  form->WriteHeaderText(ui::HeaderField::Command, "007");
  form->Memo1->setPlainText(QStringLiteral("0A 0B "));
  form->Button1->click();

  EXPECT_EQ(uitest::Lines(*form->Memo2),
            (QStringList{QString::fromStdString(ui::SentLine), QString::fromStdString(ui::ReplyLine)}));
  EXPECT_TRUE(ui::SentLine.starts_with("A5 0C 02 09 00 07 00 00 0A 0B "));
  EXPECT_TRUE(ui::ReplyLine.starts_with("A5 0C 09 02 00 07 00 00 0A 0B "));
  ASSERT_EQ(link->Exchanges().rowCount(), 1);
  EXPECT_EQ(Cell(0, ExchangeTableModel::AdapterColumn), QString::fromLatin1(AdapterA));
  // The header was typed as 002, 009 and 007. The table shows the decoded numbers, without the
  // leading zeros.
  EXPECT_EQ(Cell(0, ExchangeTableModel::ToColumn), QStringLiteral("2"));
  EXPECT_EQ(Cell(0, ExchangeTableModel::FromColumn), QStringLiteral("9"));
  EXPECT_EQ(Cell(0, ExchangeTableModel::CommandColumn), QStringLiteral("7"));
  EXPECT_EQ(Cell(0, ExchangeTableModel::DataColumn), QStringLiteral("0A 0B"));
  EXPECT_EQ(Cell(0, ExchangeTableModel::ReplyDataColumn), QStringLiteral("0A 0B"));
  EXPECT_EQ(Cell(0, ExchangeTableModel::ChecksumColumn), QStringLiteral("верна"));
  EXPECT_EQ(link->Exchanges().Store().At(0).judgement->verdict, protocol::Verdict::Ok);
  // The Send reads its reply once, when its 20 ms are over: the reply was
  // whole by then, and the table says no more than that.
  const QString latency = Cell(0, ExchangeTableModel::LatencyColumn);
  ASSERT_TRUE(latency.startsWith(QStringLiteral("≤ "))) << latency.toStdString();
  // mid(2) drops the sign and its space, section() keeps the text up to the next space, and the
  // decimal comma becomes a point for the C locale: "≤ 20,4 " followed by a unit gives 20.4. Text
  // that is no number converts to 0 and fails the comparison.
  EXPECT_GE(QLocale::c().toDouble(latency.mid(2).section(u' ', 0, 0).replace(u',', u'.')), 20.0) << latency.toStdString();
  EXPECT_TRUE(link->Exchanges().index(0, ExchangeTableModel::LatencyColumn).data(Qt::ToolTipRole).toString().contains(
      QStringLiteral("Отправить")));
  // The moment the reply became whole was not observed, so the record says NotSeen and does not
  // pass off the time of the read as that moment.
  EXPECT_EQ(link->Exchanges().Store().At(0).completeUs, exchange::NotSeen);

  // A Send stopped by a conversion error sends nothing and adds no row; one
  // to a missing adapter is a device error, with its boxes shown as before.
  form->Memo1->setPlainText(QStringLiteral("5 "));
  form->Button1->click();
  EXPECT_EQ(link->Exchanges().rowCount(), 1);
  // The bad data has to go first, or the conversion error would stop this Send too before it
  // reached the missing adapter.
  form->Memo1->clear();
  form->ComboBox1->setEditText(QStringLiteral("No Such Adapter"));
  form->Button1->click();
  ASSERT_EQ(link->Exchanges().rowCount(), 2);
  EXPECT_EQ(link->Exchanges().Store().At(1).judgement->verdict, protocol::Verdict::DeviceError);
  EXPECT_EQ(Cell(1, ExchangeTableModel::LatencyColumn), QStringLiteral("—"));
  EXPECT_EQ(DeviceBoxTexts(), testsupport::MissingAdapterBoxes);
  // The good Send wrote two lines, the one stopped by the conversion error none, and the one to
  // the missing adapter two more: 2 + 0 + 2 = 4.
  EXPECT_EQ(uitest::Lines(*form->Memo2).size(), 4);
}

TEST_F(WorkbenchLinkTest, ARunFillsTheTableTheMonitorAndTheCounters) {
  StartLinked();
  // Three rows sent twice make the 6 exchanges counted below.
  Run(QString::fromLatin1(AdapterA), ThreeDevices, 2);

  const exchange::RunSummary& counts = Bench().Counts();
  EXPECT_EQ(counts.Exchanges(), 6u);
  EXPECT_EQ(counts.Passed(), 6u);
  EXPECT_EQ(counts.Count(protocol::Verdict::Ok), 6u);
  EXPECT_TRUE(Bench().ProgressText().contains(QStringLiteral("прошли 6"))) << Bench().ProgressText().toStdString();
  ASSERT_EQ(link->Exchanges().rowCount(), 6);
  QStringList expectedLines;
  for (std::size_t i = 0; i < 6; ++i) {
    const exchange::Record record = link->Exchanges().Store().RecordAt(i);
    // The list is repeated as a whole, not row by row: for i from 0 to 5 the destinations are 1,
    // 2, 3, 1, 2, 3.
    EXPECT_EQ(record.RequestFrame().header.destination, i % 3 + 1);
    expectedLines << QString::fromStdString(exchange::SentLineOf(record))
                  << QString::fromStdString(exchange::ReplyLineOf(record));
  }
  EXPECT_EQ(uitest::Lines(*form->Memo2), expectedLines);
  // The lines compared above are built from the same records the table holds, so a wrong record
  // could agree with itself. This literal ties the first one to the list's first row: to 1, from
  // 0, command 3, data 01 02.
  EXPECT_TRUE(expectedLines[0].startsWith(QStringLiteral("A5 0C 01 00 00 03 00 00 01 02 "))) << expectedLines[0].toStdString();
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();
}

TEST_F(WorkbenchLinkTest, SendIsOffWhileARunOwnsTheAdapterAndStopEndsItWithinOneExchange) {
  StartLinked();
  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(Bench().Runner().LoadFrameListText(ThreeDevices, QStringLiteral("test")));
  // With three rows this is 300,000 exchanges, far more than can pass before the first records
  // arrive, so the run can end only by being stopped.
  Bench().Runner().SetRepeat(100'000);
  QSignalSpy finished(&Bench().Controller(), &workbench::RunController::Finished);
  std::uint64_t steppedAtStop = 0;
  bool sendWasOff = false;
  QString tooltip;
  // With form as the context object the lambda runs in the form's thread, whichever thread emits
  // the signal, so it may touch widgets.
  QObject::connect(&Bench().Controller(), &workbench::RunController::RecordsArrived, form.get(), [&] {
    // Only the first arrival is measured. Records that come in after StopRun would otherwise move
    // the baseline and make the bound below meaningless.
    if (steppedAtStop != 0) return;
    sendWasOff = !form->Button1->isEnabled();
    tooltip = form->Button1->toolTip();
    // The count is read before the stop is asked for. Read afterwards, it could already include
    // exchanges made after the request.
    steppedAtStop = Bench().Controller().Stepped();
    Bench().StopRun();
  });
  ASSERT_TRUE(Bench().StartRun());
  // Send must be off as soon as StartRun returns, not only when the first records arrive.
  EXPECT_FALSE(form->Button1->isEnabled());
  ASSERT_TRUE(finished.wait(RunWaitMs));

  EXPECT_TRUE(sendWasOff);
  EXPECT_EQ(tooltip, workbench::WorkbenchWindow::RunOwnsAdapterText());
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Button1->toolTip().isEmpty());
  ASSERT_GT(steppedAtStop, 0u);
  // The exchange under way when the stop came may still finish, and no new one may begin: with 4
  // stepped at the stop, at most 5 are counted.
  EXPECT_LE(Bench().Counts().Exchanges(), steppedAtStop + 1);
  // The table and the counters take in the same records, so stopping must not leave a last record
  // in one and not in the other.
  EXPECT_EQ(static_cast<std::uint64_t>(link->Exchanges().rowCount()), Bench().Counts().Exchanges());
  EXPECT_TRUE(Bench().ProgressText().startsWith(QStringLiteral("Остановлено."))) << Bench().ProgressText().toStdString();
}

// The main window's Send holds the workbench's adapter while it runs: a box
// it shows turns the event loop, and no page starts on the device layer the
// Send is using meanwhile. Its own button is left as it is.
TEST_F(WorkbenchLinkTest, NoPageTakesTheAdapterWhileTheMainWindowSends) {
  // This starts as true so that the test fails if the sink below is never called.
  bool started = true;
  QString refusal;
  bool sendStayedOn = false;
  // The sink is called from inside the Send's click, while that Send still uses the device layer.
  // That is the moment at which a page must be refused.
  D2XXUnit::ErrorSink previous = D2XXUnit::SetErrorSink([&](const D2XXUnit::ErrorBox& box) {
    // Add comes first because the size check on the next line counts this box too. One missing
    // adapter gives several boxes, and only the first tries to start the page.
    deviceBoxRecorder.Add(box);
    if (deviceBoxes.size() != 1) return;
    started = Bench().Bus().Start();
    refusal = Bench().Bus().WarningText();
    sendStayedOn = form->Button1->isEnabled();
  });
  StartLinked();
  // The workbench is given an adapter that exists, so the refusal can come only from the Send
  // holding the lease and not from a failed open.
  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  form->ComboBox1->setEditText(QStringLiteral("No Such Adapter"));
  form->Button1->click();
  // The sink refers to locals of this test, so it is taken out before the first ASSERT, which
  // could leave the function early.
  D2XXUnit::SetErrorSink(std::move(previous));

  ASSERT_FALSE(deviceBoxes.empty());
  EXPECT_FALSE(started);
  EXPECT_EQ(refusal, workbench::WindowSendOwnsAdapterText());
  EXPECT_TRUE(sendStayedOn);
  // Once the Send is over the adapter is free.
  EXPECT_TRUE(Bench().Lease().BusyText().isEmpty());
  // The same page with the same adapter now starts, which shows that the earlier refusal was due
  // to the Send alone.
  ASSERT_TRUE(Bench().Bus().Start()) << Bench().Bus().WarningText().toStdString();
  EXPECT_FALSE(form->Button1->isEnabled());
  Bench().Bus().Stop();
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(WorkbenchLinkTest, TheAdaptersPageOpensNoAdapterWhileARunOwnsIt) {
  workbench::WorkbenchSetup setup;
  setup.adapters = [] { return QList<workbench::AdapterInfo>{{QString::fromLatin1(AdapterA), {}, {}}}; };
  setup.latencyQuery = app::LatencyQueryFor(app::BusChoice::Simulated);
  StartLinked(std::move(setup));
  // Each call refreshes the page first, so the cell shows the answer of this moment and not one
  // kept from before. Column 3 holds the latency timer.
  const auto timerCell = [this] {
    Bench().Adapters().Refresh();
    return Bench().Adapters().findChild<QTableWidget*>(QStringLiteral("adapterTable"))->item(0, 3)->text();
  };
  // A reading before the run proves that the query works, so the busy text later can be put down
  // to the run.
  EXPECT_EQ(timerCell(), QStringLiteral("1 мс"));

  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(Bench().Runner().LoadFrameListText(ThreeDevices, QStringLiteral("test")));
  Bench().Runner().SetRepeat(100'000);
  QSignalSpy finished(&Bench().Controller(), &workbench::RunController::Finished);
  QString duringRun;
  QObject::connect(&Bench().Controller(), &workbench::RunController::RecordsArrived, form.get(), [&] {
    if (!duringRun.isEmpty()) return;
    // Asking now would open the adapter the run holds.
    duringRun = timerCell();
    Bench().StopRun();
  });
  ASSERT_TRUE(Bench().StartRun());
  ASSERT_TRUE(finished.wait(RunWaitMs));

  EXPECT_EQ(duringRun, QStringLiteral("адаптер занят"));
  EXPECT_EQ(timerCell(), QStringLiteral("1 мс"));
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(deviceBoxes.empty()) << DeviceBoxTexts().front();
}

TEST_F(WorkbenchLinkTest, ARunOnAMissingAdapterEndsAtOnceWithOneBox) {
  StartLinked();
  // Two passes over three rows would be six failures if each frame reported its own; the run has
  // to give up at the first open.
  Run(QStringLiteral("No Such Adapter"), ThreeDevices, 2);

  // Nothing to exchange with: no records, and one box that says why.
  EXPECT_EQ(Bench().Counts().Exchanges(), 0u);
  EXPECT_EQ(link->Exchanges().rowCount(), 0);
  // The device layer's own boxes, which a Send to a missing adapter does show, stay away here. The
  // reason arrives through the workbench's message handler instead.
  EXPECT_TRUE(deviceBoxes.empty()) << DeviceBoxTexts().front();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("Open_USB_Device_By_Device_Description"))) << messages[0].toStdString();
  EXPECT_TRUE(form->Button1->isEnabled());
}

TEST_F(WorkbenchLinkTest, ASavedCsvLogReplaysAsAFrameList) {
  StartLinked();
  Run(QString::fromLatin1(AdapterA), ThreeDevices, 1);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log.csv"));
  ASSERT_TRUE(Bench().ExchangeTable().SaveShownRows(path));

  workbench::RunnerPage& runner = Bench().Runner();
  // The list that was just run is still in the table. Emptying it makes sure the rows checked
  // below come from the log file.
  FrameTable(runner).setRowCount(0);
  ASSERT_TRUE(runner.OpenFrameList(path)) << runner.ErrorText().toStdString();
  const auto requests = runner.Requests();
  ASSERT_TRUE(requests.has_value()) << runner.ErrorText().toStdString();
  ASSERT_EQ(requests->size(), 3u);
  // The second request had no data, and it must come back from the log as an empty list of bytes,
  // not as an error or a zero byte.
  const std::vector<std::vector<std::uint8_t>> data = {{0x01, 0x02}, {}, {0x0A}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*requests)[i].header.destination, i + 1);
    EXPECT_EQ((*requests)[i].header.command, 3);
    EXPECT_EQ((*requests)[i].data, data[i]);
  }
  EXPECT_EQ(runner.FrameListPath(), path);
}

TEST_F(WorkbenchLinkTest, ABadCellIsRefusedBeforeAnythingIsSent) {
  StartLinked();
  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(Bench().Runner().LoadFrameListText(ThreeDevices, QStringLiteral("test")));
  // Rows count from 0 here and from 1 in the message, so row 1 is the one called «Строка 2». The
  // row above it is valid, which matters for the count of writes below.
  FrameTable(Bench().Runner()).item(1, 3)->setText(QStringLiteral("0G"));
  const int writes = CallsOf(sim::Op::Write);
  EXPECT_FALSE(Bench().StartRun());
  // The whole list is checked before the first frame goes out. Were rows checked as they are sent,
  // the valid first row would already have added a write.
  EXPECT_EQ(CallsOf(sim::Op::Write), writes);
  // The refused cell becomes the current one, so the user is taken to the place the message speaks
  // of.
  EXPECT_EQ(FrameTable(Bench().Runner()).currentRow(), 1);
  EXPECT_EQ(FrameTable(Bench().Runner()).currentColumn(), 3);
  EXPECT_TRUE(Bench().Runner().ErrorText().startsWith(QStringLiteral("Строка 2"))) << Bench().Runner().ErrorText().toStdString();
}

TEST_F(WorkbenchLinkTest, AScanMarksTheAddressesThatAnswered) {
  StartLinked();
  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  workbench::ScanPage& scan = Bench().Scan();
  // Both ends belong to the range: 0 to 5 is six addresses, of which 1, 2 and 3 answer and 0, 4
  // and 5 stay silent.
  scan.SetRange(0, 5);
  QSignalSpy finished(&Bench().Controller(), &workbench::RunController::Finished);
  ASSERT_TRUE(Bench().StartScan());
  ASSERT_TRUE(finished.wait(RunWaitMs));
  EXPECT_EQ(scan.Grid().Answered(), (std::vector<std::uint8_t>{1, 2, 3}));
  using State = workbench::ScanGridModel::State;
  EXPECT_EQ(scan.Grid().StateOf(4), State::Silent);
  // Address 6 lies just past the range and must differ from a silent one: nothing was sent to it.
  EXPECT_EQ(scan.Grid().StateOf(6), State::NotAsked);
  EXPECT_EQ(scan.Grid().index(0, 2).data().toString(), QStringLiteral("2 ✓"));
  // Counted as the command line counts a scan: the silent addresses passed.
  EXPECT_TRUE(Bench().ProgressText().contains(QStringLiteral("прошли 6 · не прошли 0 · ответили 3 · молчат 3")))
      << Bench().ProgressText().toStdString();
}

TEST_F(WorkbenchLinkTest, TheWorkbenchKeepsItsSettingsAsTheyAreSet) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("workbench.ini"));
  // The setup takes only a pointer to the settings, so they are declared before the links and
  // outlive them.
  QSettings settings(file, QSettings::IniFormat);
  Start();
  workbench::WorkbenchSetup setup;
  setup.settings = &settings;
  app::WorkbenchLink first(*form, setup);
  workbench::RunnerPage& runner = first.Window().Runner();
  first.Window().SetAdapterText(QStringLiteral("Bench adapter"));
  ASSERT_TRUE(runner.LoadFrameListText(ThreeDevices, QStringLiteral("test")));
  // A cell that the list would refuse is kept as typed.
  FrameTable(runner).item(1, 3)->setText(QStringLiteral("0G"));
  Spin(runner, "repeat").setValue(7);
  Spin(runner, "timeout").setValue(35);
  Child<QCheckBox>(runner, "stopOnFail").setChecked(true);
  Spin(first.Window().Scan(), "scanLast").setValue(40);
  QTest::qWait(600);  // the adapter's text is kept once typing pauses

  // Read while the first window still stands, as after a kill: nothing waits for a close.
  QSettings onDisk(file, QSettings::IniFormat);
  workbench::WorkbenchSetup again;
  again.settings = &onDisk;
  app::WorkbenchLink second(*form, again);
  workbench::WorkbenchWindow& bench = second.Window();
  EXPECT_EQ(bench.AdapterText(), QStringLiteral("Bench adapter"));
  EXPECT_EQ(Spin(bench.Runner(), "repeat").value(), 7);
  EXPECT_EQ(Spin(bench.Runner(), "timeout").value(), 35);
  EXPECT_TRUE(Child<QCheckBox>(bench.Runner(), "stopOnFail").isChecked());
  EXPECT_EQ(Spin(bench.Scan(), "scanLast").value(), 40);
  QTableWidget& table = FrameTable(bench.Runner());
  EXPECT_EQ(table.rowCount(), 3);
  // The table has a fixed set of columns whatever the list's own order: the data is the fourth
  // column of the list text but column 5 here.
  EXPECT_EQ(table.item(2, 5)->text(), QStringLiteral("0A"));
  EXPECT_EQ(table.item(1, 3)->text(), QStringLiteral("0G"));
}

// The workbench as it opens beside the main window, on the laptop and
// desktop screens users have: wholly on the screen, over none of the main
// window's Send and monitor, and no smaller than it can lay out in.
TEST_F(WorkbenchLinkTest, OpensOnTheScreenClearOfSendAndTheMonitor) {
  StartLinked();
  const QMargins frame(4, 30, 4, 4);  // openbox's frame, near enough
  // expandedTo takes the larger width and the larger height separately, so the result satisfies
  // both the layout's hint and any minimum set on the window.
  const QSize minimum = Bench().minimumSizeHint().expandedTo(Bench().minimumSize());
  const QSize mainInside = form->size();
  // The main window where the window manager first puts it, at the left, or
  // moved to the right edge; a main window in the middle of a small screen
  // leaves no room that clears its controls (PlaceWindow then covers least).
  const struct {
    QSize screen;
    // For a main window 888 wide, as in the last check below, x = 478 puts the right edge at 1366
    // and x = 712 puts it at 1600, the full widths of those screens.
    QPoint mainAt;
  } cases[] = {
      {{1366, 768}, {0, 0}},   {{1366, 768}, {478, 0}},   {{1600, 1000}, {0, 0}},
      {{1600, 1000}, {712, 100}}, {{1920, 1080}, {0, 0}}, {{1920, 1080}, {520, 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()) + " main at " +
                 std::to_string(c.mainAt.x()));
    const QRect screen(QPoint(0, 0), c.screen);
    const QRect mainFrame(c.mainAt, mainInside.grownBy(frame));
    // Child widgets are placed from the inside of the window, so the frame's left and top margins
    // are added: a main window at (478, 0) has its inside at (482, 30).
    const QPoint inside = c.mainAt + QPoint(frame.left(), frame.top());
    QList<QRect> keepClear;
    for (const QWidget* w : {static_cast<QWidget*>(form->Button1), static_cast<QWidget*>(form->Memo2)}) {
      // pos() counts from the widget's parent, so this sum is a place on the screen only for
      // direct children of the form.
      keepClear << QRect(inside + w->pos(), w->size());
    }
    const QRect placed = workbench::PlaceWindow({screen, mainFrame, keepClear, QSize(1200, 760), minimum, frame});
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    for (const QRect& r : keepClear) {
      EXPECT_FALSE(placed.intersects(r)) << "minimum " << minimum.width() << "x" << minimum.height() << ", placed at "
                                         << placed.x() << " " << placed.width() << "x" << placed.height();
    }
    // The placed rectangle includes the window's frame, so it must exceed the minimum by both
    // margins: 8 in width and 34 in height.
    EXPECT_GE(placed.width(), minimum.width() + frame.left() + frame.right());
    EXPECT_GE(placed.height(), minimum.height() + frame.top() + frame.bottom());
  }
  // Where the screen has room the whole window stands beside the main one.
  const QRect wide = workbench::PlaceWindow(
      {QRect(0, 0, 2560, 1440), QRect(0, 0, 888, 725), {QRect(676, 122, 153, 49)}, QSize(1200, 760), minimum, frame});
  // The main window takes x from 0 to 887, and the workbench starts after a gap of 8, at 896.
  EXPECT_EQ(wide.left(), 888 + 8);
  // There are 1672 pixels to the right of the main window, so the wanted size need not shrink:
  // 1200 x 760 with the frame is 1208 x 794.
  EXPECT_EQ(wide.size(), QSize(1200, 760).grownBy(frame));
}

TEST_F(WorkbenchLinkTest, APlaceTheUserChoseIsKept) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("workbench.ini")), QSettings::IniFormat);
  Start();
  const QRect screen = form->screen()->availableGeometry();
  // The offset is taken from the available area, which leaves out panels, so the chosen place is
  // one a user could really have picked.
  const QPoint chosen = screen.topLeft() + QPoint(40, 60);
  {
    workbench::WorkbenchSetup setup;
    setup.settings = &settings;
    // The inner block destroys this window before the second is built, so the place can reach the
    // second only through the settings.
    workbench::WorkbenchWindow first(setup);
    first.resize(700, 500);
    first.move(chosen);
  }
  workbench::WorkbenchSetup setup;
  setup.settings = &settings;
  workbench::WorkbenchWindow again(setup);
  // PlaceBeside would normally work out a place next to the main window. With a place in the
  // settings it must leave the window where it is.
  again.PlaceBeside(form->frameGeometry(), form->KeepClearRects());
  EXPECT_EQ(again.pos(), chosen);
  EXPECT_EQ(again.size(), QSize(700, 500));
}

TEST(WorkbenchOption, WorkbenchAtStartUp) {
  const auto request = app::ParseStartOptions({"rs485-monitor", "--simulate", "--workbench"});
  // The parser returns a variant. get_if gives null when it holds something other than start
  // options, and the ASSERT then ends the test before the pointer is used.
  const auto* options = std::get_if<app::StartOptions>(&request);
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(options->workbench);
  const auto plain = app::ParseStartOptions({"rs485-monitor"});
  // std::get throws if the command line was not accepted, which also counts as a failure of this
  // test.
  EXPECT_FALSE(std::get<app::StartOptions>(plain).workbench);
}

}  // namespace

namespace {

// The runner takes exactly the numbers the command line takes.
TEST_F(WorkbenchLinkTest, TheRunnerHasTheCommandLinesBoundsAndDefaults) {
  StartLinked();
  const workbench::RunnerPage& runner = Bench().Runner();
  const struct {
    const QSpinBox* spin;
    exchange::Bound bound;
  } spins[] = {{&Spin(runner, "repeat"), exchange::limits::Repeat},
               {&Spin(runner, "interval"), exchange::limits::IntervalMs},
               {&Spin(runner, "timeout"), exchange::limits::TimeoutMs}};
  for (const auto& [spin, bound] : spins) {
    SCOPED_TRACE(spin->objectName().toStdString());
    EXPECT_EQ(spin->minimum(), static_cast<int>(bound.min));
    EXPECT_EQ(spin->maximum(), static_cast<int>(bound.max));
    // No settings are passed to this link, so the boxes still hold their built-in defaults and
    // nothing a user left there.
    EXPECT_EQ(spin->value(), static_cast<int>(bound.fallback));
  }
  // The adapter bar's line: the command line's bounds, and the window's line
  // by default.
  const workbench::LineBar& bar = Bench().Line();
  const QSpinBox& breakUs = Spin(bar, "lineBreak");
  EXPECT_EQ(breakUs.minimum(), static_cast<int>(exchange::limits::BreakUs.min));
  EXPECT_EQ(breakUs.maximum(), static_cast<int>(exchange::limits::BreakUs.max));
  EXPECT_EQ(breakUs.value(), static_cast<int>(exchange::limits::BreakUs.fallback));
  for (const char* name : {"lineDirectionBefore", "lineDirectionAfter"}) {
    SCOPED_TRACE(name);
    const QSpinBox& delay = Spin(bar, name);
    EXPECT_EQ(delay.minimum(), static_cast<int>(exchange::limits::DirectionDelayUs.min));
    EXPECT_EQ(delay.maximum(), static_cast<int>(exchange::limits::DirectionDelayUs.max));
    EXPECT_EQ(delay.value(), static_cast<int>(exchange::limits::DirectionDelayUs.fallback));
  }
  const auto& baud = Child<QComboBox>(bar, "lineBaud");
  // The baud rate is a combo box and has no range of its own; its bounds sit in the validator. The
  // cast gives null for a validator of another kind.
  const auto* rates = qobject_cast<const QIntValidator*>(baud.validator());
  ASSERT_NE(rates, nullptr);
  EXPECT_EQ(rates->bottom(), static_cast<int>(exchange::limits::Baud.min));
  EXPECT_EQ(rates->top(), static_cast<int>(exchange::limits::Baud.max));
  EXPECT_EQ(baud.currentText().toUInt(), exchange::limits::Baud.fallback);
  // Every framing the command line takes is offered, and only those.
  const auto& framing = Child<QComboBox>(bar, "lineFraming");
  EXPECT_EQ(framing.currentText().toStdString(), protocol::FramingText(protocol::WindowLine));
  // Parsing shows that each entry is accepted but would also pass on a list with entries left out.
  // The count of 20 after the loop covers that side.
  for (int i = 0; i < framing.count(); ++i) {
    EXPECT_TRUE(protocol::ParseFraming(framing.itemText(i).toStdString())) << framing.itemText(i).toStdString();
  }
  EXPECT_EQ(framing.count(), 2 * 5 * 2);
  const auto& direction = Child<QComboBox>(bar, "lineDirection");
  for (int i = 0; i < direction.count(); ++i) {
    // The word the command line knows is kept as the item's data, apart from the text shown to the
    // user, so the data is what gets parsed.
    EXPECT_TRUE(protocol::ParseDirection(direction.itemData(i).toString().toStdString()));
  }
  EXPECT_EQ(direction.currentData().toString(), QStringLiteral("auto"));
  QString error;
  const std::optional<workbench::LineChoice> line = bar.Choice(error);
  ASSERT_TRUE(line) << error.toStdString();
  // A bar nobody has touched must give exactly the default LineChoice, so defaults in the widgets
  // and in the struct have to be changed together.
  EXPECT_EQ(*line, workbench::LineChoice{});
}

}  // namespace

namespace {

// The driver layer has one handle: serving and a run never share it.
TEST_F(WorkbenchLinkTest, ARunWaitsWhileThePageServesAndServingWhileARunGoes) {
  StartLinked();
  // The process number in the name keeps test processes that run at the same time from overwriting
  // each other's table.
  const auto table = std::filesystem::temp_directory_path() / ("devices-" + std::to_string(::getpid()) + ".csv");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the page reads it.
  std::ofstream(table) << "to,reply_data\n1,00\n";
  // The page is looked up by type alone, so this counts on the workbench having one DevicesPage.
  auto& devices = *Bench().findChild<workbench::DevicesPage*>();
  Bench().SetAdapterText(QString::fromLatin1(AdapterA));
  ASSERT_TRUE(workbenchtest::OpenedTable(devices, QString::fromStdString(table.string())));
  ASSERT_TRUE(devices.Start()) << devices.StatusText().toStdString();
  ASSERT_TRUE(Bench().Runner().LoadFrameListText(ThreeDevices, QStringLiteral("test")));
  EXPECT_FALSE(Bench().StartRun());
  // Serving takes the main window's Send button too, just as a run does, and Stop gives it back.
  EXPECT_FALSE(form->Button1->isEnabled());
  devices.Stop();
  EXPECT_TRUE(form->Button1->isEnabled());

  Bench().Runner().SetRepeat(100'000);
  // The same list was refused a moment ago. That it starts now shows that Stop released the
  // adapter.
  ASSERT_TRUE(Bench().StartRun());
  EXPECT_FALSE(devices.Start());
  EXPECT_TRUE(devices.StatusText().contains(workbench::WorkbenchWindow::RunOwnsAdapterText()))
      << devices.StatusText().toStdString();
  // The spy can be made after the start here, because a run of 300,000 exchanges is not over yet;
  // it only has to exist before StopRun.
  QSignalSpy finished(&Bench().Controller(), &workbench::RunController::Finished);
  Bench().StopRun();
  ASSERT_TRUE(finished.wait(RunWaitMs));
  std::filesystem::remove(table);
}

}  // namespace
