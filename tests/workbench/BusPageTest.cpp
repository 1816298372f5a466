// The bus page on the simulated bus, as a person uses it: start, the table
// fills with the other master's frames, a row's bytes in the dump, pause,
// clear, save as pcapng, stop; every control named for screen readers.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QHeaderView>
#include <gtest/gtest.h>

#include "device/d2xx/Backend.h"
#include "exchange/capture/CaptureSink.h"
#include "sim/DemoBus.h"
#include "tests/support/CaptureEndings.h"
#include "tests/support/TestApplication.h"
#include "workbench/AdapterLease.h"
#include "workbench/BusPage.h"
#include "workbench/ScanPage.h"
#include "workbench/WorkbenchWindow.h"

namespace {

using namespace std::chrono_literals;

QApplication& Application() { return testsupport::TheApplication<QApplication>("workbench_bus_page_test"); }

class BusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    d2xx::InstallBackend(sim::MakeDemoBackend());
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  // Lets the page take what the capture heard until `done` or two seconds.
  template <typename Done>
  bool WaitFor(Done done) {
    for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
    return done();
  }
  QPushButton* Button(workbench::BusPage& page, const char* name) {
    return page.findChild<QPushButton*>(QString::fromLatin1(name));
  }
};

TEST_F(BusPageTest, EveryControlHasAName) {
  workbench::BusPage page([] { return QString(); });
  int controls = 0;
  for (QWidget* w : page.findChildren<QWidget*>()) {
    // Qt's own parts (a table's corner button) are named by Qt.
    if (!w->objectName().startsWith(QStringLiteral("bus"))) continue;
    ++controls;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QSpinBox*>(w) ||
        qobject_cast<QTableView*>(w) || qobject_cast<QTextBrowser*>(w)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  EXPECT_GE(controls, 10);
}

TEST_F(BusPageTest, ListensShowsPausesClearsAndSaves) {
  workbench::BusPage page([] { return QString::fromLatin1(sim::DemoAdapterA); }, nullptr, QStringLiteral("/bin/true"));
  page.show();
  QTest::mouseClick(Button(page, "busStart"), Qt::LeftButton);
  ASSERT_TRUE(page.Capturing()) << page.WarningText().toStdString();
  ASSERT_TRUE(WaitFor([&] { return page.Rows() >= 8; }));

  // The other master's first poll: its break, then its request to device 1.
  const QAbstractItemModel& model = *page.Table().model();
  EXPECT_EQ(model.index(0, 7).data().toString(), QStringLiteral("разрыв"));
  EXPECT_EQ(model.index(1, 2).data().toInt(), 0);  // from
  EXPECT_EQ(model.index(1, 3).data().toInt(), 1);  // to
  EXPECT_EQ(model.index(1, 6).data().toString(), QStringLiteral("00 01"));
  EXPECT_EQ(model.index(1, 7).data().toString(), QStringLiteral("кадр верный, после разрыва"));
  EXPECT_EQ(model.index(3, 2).data().toInt(), 1);  // the reply
  page.Table().selectRow(1);
  EXPECT_TRUE(page.DumpText().contains(QStringLiteral("A5 0C 01 00 00 03"))) << page.DumpText().toStdString();
  EXPECT_TRUE(page.DumpText().startsWith(QStringLiteral("Запись 2: кадр верный, "))) << page.DumpText().toStdString();
  EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("busCounts"))->text().contains(QStringLiteral("верных")));

  // Paused, the table stands still while the capture goes on.
  QTest::mouseClick(Button(page, "busPause"), Qt::LeftButton);
  QTest::qWait(50);
  const int paused = page.Rows();
  QTest::qWait(250);
  EXPECT_EQ(page.Rows(), paused);
  QTest::mouseClick(Button(page, "busPause"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return page.Rows() > paused; }));

  QTest::mouseClick(Button(page, "busClear"), Qt::LeftButton);
  EXPECT_LT(page.Rows(), 4);
  QTest::mouseClick(Button(page, "busStop"), Qt::LeftButton);
  EXPECT_FALSE(page.Capturing());

  // The file has everything heard, the cleared rows too.
  QTemporaryDir folder;
  QString error;
  const QString saved = folder.filePath(QStringLiteral("bus.pcapng"));
  ASSERT_TRUE(page.SaveTo(saved, error)) << error.toStdString();
  QFile file(saved);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_EQ(bytes.left(4), QByteArray::fromHex("0a0d0d0a"));  // a pcapng section header
  EXPECT_GT(bytes.count(QByteArray::fromHex("a50c0100")), 2);  // requests to device 1
  EXPECT_TRUE(Button(page, "busWireshark")->isEnabled());
}

// The table follows the newest row as a terminal does, until the user
// scrolls up to read; back at the bottom it follows again: on the page
// alone, and on the workbench's own page, in its tabs and scroll area.
class BusPageFollowing : public BusPageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BusPageFollowing, TheTableFollowsTheNewestRowUnlessScrolledUp) {
  std::unique_ptr<workbench::BusPage> alone;
  std::unique_ptr<workbench::WorkbenchWindow> bench;
  workbench::BusPage* shown = nullptr;
  if (GetParam()) {
    bench = std::make_unique<workbench::WorkbenchWindow>(workbench::WorkbenchSetup{});
    bench->SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
    bench->resize(800, 600);
    bench->ShowPage(workbench::Page::Bus);
    shown = &bench->Bus();
  } else {
    alone = std::make_unique<workbench::BusPage>([] { return QString::fromLatin1(sim::DemoAdapterA); });
    alone->resize(700, 400);
    alone->show();
    shown = alone.get();
  }
  workbench::BusPage& page = *shown;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window()));
  ASSERT_TRUE(page.Start()) << page.WarningText().toStdString();
  QScrollBar& bar = *page.Table().verticalScrollBar();
  ASSERT_TRUE(WaitFor([&] { return page.Rows() >= 60 && bar.maximum() > 0; }));
  EXPECT_TRUE(WaitFor([&] { return bar.value() == bar.maximum(); })) << bar.value() << " of " << bar.maximum();
  page.Stop();
  const QRect newest = page.Table().visualRect(page.Table().model()->index(page.Rows() - 1, 0));
  EXPECT_TRUE(page.Table().viewport()->rect().intersects(newest));
  ASSERT_TRUE(page.Start());

  // Scrolled up, the rows the user reads stay where they are.
  bar.triggerAction(QAbstractSlider::SliderPageStepSub);
  const int reading = page.Table().rowAt(0);
  const int rows = page.Rows();
  ASSERT_TRUE(WaitFor([&] { return page.Rows() > rows + 10; }));
  EXPECT_EQ(page.Table().rowAt(0), reading);
  EXPECT_LT(bar.value(), bar.maximum());

  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  const int more = page.Rows();
  ASSERT_TRUE(WaitFor([&] { return page.Rows() > more + 10; }));
  EXPECT_EQ(bar.value(), bar.maximum());
  page.Stop();
}

INSTANTIATE_TEST_SUITE_P(Pages, BusPageFollowing, ::testing::Bool(),
                         [](const auto& row) { return std::string(row.param ? "InTheWorkbench" : "Alone"); });

// "Пауза" holds the table; the idle gap that ends a frame is another word.
TEST_F(BusPageTest, TheIdleGapAndThePauseAreNamedApart) {
  workbench::BusPage page([] { return QString(); });
  auto* gap = page.findChild<QSpinBox*>(QStringLiteral("busGap"));
  ASSERT_NE(gap, nullptr);
  QStringList gapTexts = {gap->accessibleName(),
                          page.Table().model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString()};
  for (QLabel* label : page.findChildren<QLabel*>()) {
    if (label->buddy() == gap) gapTexts << label->text();
  }
  ASSERT_EQ(gapTexts.size(), 3);
  EXPECT_EQ(gapTexts[2], QStringLiteral("Промежуток, символов:"));
  for (const QString& text : gapTexts) EXPECT_FALSE(text.contains(QStringLiteral("ауз"))) << text.toStdString();
  EXPECT_EQ(Button(page, "busPause")->text(), QStringLiteral("Пауза"));
}

// The window's status line tells of the capture while it goes on, not of
// the scan before it.
TEST_F(BusPageTest, TheStatusLineTellsOfTheCaptureNotOfAnEarlierScan) {
  workbench::WorkbenchWindow bench({});
  bench.SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
  bench.Scan().SetRange(1, 3);
  ASSERT_TRUE(bench.StartScan());
  ASSERT_TRUE(WaitFor([&] { return !bench.Running(); }));
  const QString scanned = bench.ProgressText();
  ASSERT_TRUE(scanned.startsWith(QStringLiteral("Готово."))) << scanned.toStdString();
  ASSERT_TRUE(bench.Bus().Start()) << bench.Bus().WarningText().toStdString();
  EXPECT_EQ(bench.ProgressText(), QStringLiteral("Идёт прослушивание шины."));
  bench.Bus().Stop();
  EXPECT_EQ(bench.ProgressText(), QStringLiteral("Прослушивание шины остановлено."));
}

TEST_F(BusPageTest, AnAdapterThatIsNotThereIsSaidSo) {
  workbench::BusPage page([] { return QStringLiteral("No Such Adapter"); });
  EXPECT_FALSE(page.Start());
  EXPECT_FALSE(page.Capturing());
  EXPECT_FALSE(page.WarningText().isEmpty());
}

// A capture and a run each hold the device layer: while one goes, the other
// waits, and the main window is told the adapter is taken.
TEST_F(BusPageTest, ACaptureAndARunNeverShareTheAdapter) {
  workbench::WorkbenchSetup setup;
  QStringList messages;
  setup.message = [&](const QString&, const QString& text) { messages << text; };
  workbench::WorkbenchWindow bench(std::move(setup));
  bench.SetAdapterText(QString::fromLatin1(sim::DemoAdapterA));
  QSignalSpy taken(&bench, &workbench::WorkbenchWindow::RunActiveChanged);
  ASSERT_TRUE(bench.Bus().Start()) << bench.Bus().WarningText().toStdString();
  ASSERT_EQ(taken.count(), 1);
  EXPECT_TRUE(taken.at(0).at(0).toBool());
  EXPECT_EQ(taken.at(0).at(1).toString(), workbench::BusPage::CaptureOwnsAdapterText());
  EXPECT_FALSE(bench.StartScan());
  EXPECT_TRUE(messages.contains(workbench::BusPage::CaptureOwnsAdapterText()));
  bench.Bus().Stop();
  ASSERT_EQ(taken.count(), 2);
  EXPECT_FALSE(taken.at(1).at(0).toBool());

  // Told why in the holder's words.
  workbench::AdapterLease lease;
  QString refused;
  const workbench::AdapterLease::Hold run =
      lease.Take(workbench::LeaseHolder::WorkbenchJob, QStringLiteral("a run holds the adapter"), refused);
  workbench::BusPage page([] { return QString::fromLatin1(sim::DemoAdapterA); });
  page.SetLease(&lease);
  EXPECT_FALSE(page.Start());
  EXPECT_EQ(page.WarningText(), QStringLiteral("a run holds the adapter"));
}

TEST_F(BusPageTest, AWrongRateSaysTheLineSettingIsProbablyWrong) {
  workbench::BusPage page([] { return QString::fromLatin1(sim::DemoAdapterA); });
  // The adapter bar set for 115200 baud: the bus runs at 250000.
  workbench::LineChoice line;
  line.line.baud = 115'200;
  page.SetLineSource(workbench::FixedLine(line));
  ASSERT_TRUE(page.Start());
  const auto warned = [&] { return page.WarningText().contains(QStringLiteral("250000")); };
  EXPECT_TRUE(WaitFor(warned) || WaitFor(warned)) << page.WarningText().toStdString();
  page.Stop();
}

// The capture file stops at its cap, closed with every block whole, while
// the table goes on; the page says so.
TEST_F(BusPageTest, TheCaptureFileStopsWholeAtItsCap) {
  constexpr std::uint64_t Cap = 64 * 1024;
  workbench::BusPage page([] { return QString::fromLatin1(sim::DemoAdapterA); });
  page.SetCaptureFileCap(Cap);
  ASSERT_TRUE(page.Start()) << page.WarningText().toStdString();
  for (int i = 0; i < 1000 && !page.CaptureFileFull(); ++i) QTest::qWait(10);
  ASSERT_TRUE(page.CaptureFileFull());
  EXPECT_TRUE(page.WarningText().contains(QStringLiteral("предела"))) << page.WarningText().toStdString();
  const std::vector<std::uint8_t> full = testsupport::FileBytes(page.CaptureFile().toStdString());
  EXPECT_LE(full.size(), Cap);
  const int rows = page.Rows();
  ASSERT_TRUE(WaitFor([&] { return page.Rows() > rows + 4; }));
  page.Stop();
  EXPECT_EQ(testsupport::FileBytes(page.CaptureFile().toStdString()), full);
  // Block by block to its very end: each block's length stands at its start.
  std::size_t at = 0;
  while (at + 8 <= full.size()) {
    const std::uint32_t length = static_cast<std::uint32_t>(full[at + 4]) | static_cast<std::uint32_t>(full[at + 5]) << 8 |
                                 static_cast<std::uint32_t>(full[at + 6]) << 16 | static_cast<std::uint32_t>(full[at + 7]) << 24;
    ASSERT_GE(length, 12U);
    at += length;
  }
  EXPECT_EQ(at, full.size());
  EXPECT_FALSE(testsupport::FilePackets(full).empty());
}

// The page's file is what listen writes from the same records, byte for
// byte, and ends as the capture did: a break that nothing followed is there.
class BusPageEnding : public BusPageTest, public ::testing::WithParamInterface<testsupport::CaptureEnding> {};

TEST_P(BusPageEnding, TheFileIsWhatListenWritesFromTheSameRecords) {
  testsupport::HeldBus bus(GetParam().heard);
  d2xx::InstallBackend(bus.Backend());
  workbench::BusPage page([] { return QStringLiteral("A"); });
  ASSERT_TRUE(page.Start()) << page.WarningText().toStdString();
  const auto heard = [&] {
    std::vector<exchange::CaptureRecord> records;
    for (int row = 0; row < page.Rows(); ++row) records.push_back(page.RecordAt(row));
    return records;
  };
  EXPECT_TRUE(WaitFor([&] { return testsupport::EndsAs(heard(), GetParam()); }));
  page.Stop();
  const std::vector<exchange::CaptureRecord> records = heard();
  ASSERT_TRUE(testsupport::EndsAs(records, GetParam()));

  QTemporaryDir folder;
  QString error;
  const std::string saved = folder.filePath(QStringLiteral("bus.pcapng")).toStdString();
  ASSERT_TRUE(page.SaveTo(QString::fromStdString(saved), error)) << error.toStdString();
  const std::string listen = folder.filePath(QStringLiteral("listen.pcapng")).toStdString();
  exchange::PcapStatus status;
  const std::unique_ptr<exchange::CaptureSink> sink =
      exchange::CaptureSink::Open(exchange::CaptureSinkSettingsOf(page.Header(), listen), status);
  ASSERT_TRUE(sink) << status.reason;
  ASSERT_TRUE(sink->Add(records));
  ASSERT_TRUE(sink->Finish());

  const std::vector<std::uint8_t> bytes = testsupport::FileBytes(saved);
  EXPECT_EQ(bytes, testsupport::FileBytes(listen));
  const std::vector<testsupport::FilePacket> packets = testsupport::FilePackets(bytes);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().flags, GetParam().lastFlags);
  EXPECT_EQ(packets.back().bytes.size(), GetParam().lastBytes);
}

INSTANTIATE_TEST_SUITE_P(Endings, BusPageEnding, ::testing::ValuesIn(testsupport::CaptureEndings),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
