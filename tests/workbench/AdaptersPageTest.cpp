// The adapters panel over a fake sysfs tree: the latency timer read for each
// port, a timer that is too long flagged with its reason and the udev rule,
// and a plugged adapter found by the poll.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include "tests/support/TestApplication.h"
#include "workbench/AdaptersPage.h"
#include "workbench/LatencyTimer.h"

namespace {

// Builds a throwaway directory tree laid out like the USB serial part of sysfs and points the
// timer reader and the adapters page at its root, so no real adapter is needed. The page takes two
// inputs: a callback that lists adapters and the root under which each port's timer is read. Tests
// fill the tree first, then call Refresh or Poll and check the table, the warning and the rule
// field. Widget tests call this function before they create a page, because Qt widgets need a
// QApplication.
QApplication& Application() { return testsupport::TheApplication<QApplication>("workbench_tests"); }

class FakeSysfs {
 public:
  // The port directory is made even when there is no timer to write. A failed ASSERT here returns
  // from this helper only, so the calling test still runs on, marked as failed.
  void AddPort(const QString& port, const QByteArray& timer) {
    const QString dir = workbench::UsbSerialDevicesDir(root.path()) + u'/' + port;
    ASSERT_TRUE(QDir().mkpath(dir));
    if (timer.isNull()) return;
    QFile file(dir + QStringLiteral("/latency_timer"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(timer);
  }
  // Deletes the tree when it goes out of scope. Tests declare the FakeSysfs before the page, so
  // the page is destroyed first.
  QTemporaryDir root;
};

TEST(LatencyTimer, ReadsTheAttributeOfThePort) {
  FakeSysfs sysfs;
  sysfs.AddPort(QStringLiteral("ttyUSB0"), "16\n");
  sysfs.AddPort(QStringLiteral("ttyUSB1"), "garbage\n");
  sysfs.AddPort(QStringLiteral("ttyUSB2"), QByteArray());
  EXPECT_EQ(workbench::ReadLatencyTimer(sysfs.root.path(), QStringLiteral("ttyUSB0")), 16);
  EXPECT_EQ(workbench::ReadLatencyTimer(sysfs.root.path(), QStringLiteral("/dev/ttyUSB0")), 16);
  EXPECT_EQ(workbench::ReadLatencyTimer(sysfs.root.path(), QStringLiteral("ttyUSB1")), std::nullopt);
  EXPECT_EQ(workbench::ReadLatencyTimer(sysfs.root.path(), QStringLiteral("ttyUSB2")), std::nullopt);
  // A name that would climb out of the devices directory must give no value.
  EXPECT_EQ(workbench::ReadLatencyTimer(sysfs.root.path(), QStringLiteral("..")), std::nullopt);
}

TEST(AdaptersPage, FlagsATimerOf16WithTheReasonAndTheRule) {
  Application();
  FakeSysfs sysfs;
  sysfs.AddPort(QStringLiteral("ttyUSB0"), "16\n");
  sysfs.AddPort(QStringLiteral("ttyUSB1"), "1\n");
  workbench::AdaptersPage page(
      [] {
        return QList<workbench::AdapterInfo>{{QStringLiteral("FT232R USB UART"), QStringLiteral("ttyUSB0"),
                                              QStringLiteral("A10K1234")},
                                             {QStringLiteral("Bench B"), QStringLiteral("ttyUSB1"), {}}};
      },
      sysfs.root.path());
  page.Refresh();

  const auto* table = page.findChild<QTableWidget*>(QStringLiteral("adapterTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("A10K1234"));
  EXPECT_TRUE(table->item(0, 3)->text().startsWith(QStringLiteral("16 мс")));
  EXPECT_FALSE(table->item(0, 3)->icon().isNull());
  // Compared whole, while the row above is matched by its start: a short timer shows just the
  // number and unit.
  EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("1 мс"));

  const QString warning = page.WarningText();
  EXPECT_TRUE(warning.contains(QStringLiteral("ttyUSB0"))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("до 16 мс"))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("окну ответа в 20 мс"))) << warning.toStdString();
  EXPECT_FALSE(warning.contains(QStringLiteral("ttyUSB1"))) << warning.toStdString();
  const auto* rule = page.findChild<QLineEdit*>(QStringLiteral("udevRule"));
  ASSERT_NE(rule, nullptr);
  // The page is never shown, so isVisible would be false here in any case; isHidden tells whether
  // the field itself was hidden.
  EXPECT_FALSE(rule->isHidden());
  EXPECT_EQ(rule->text(), workbench::LatencyUdevRule());
}

TEST(AdaptersPage, NoWarningWhenEveryTimerIsShort) {
  Application();
  FakeSysfs sysfs;
  sysfs.AddPort(QStringLiteral("ttyUSB0"), "4\n");
  workbench::AdaptersPage page(
      [] { return QList<workbench::AdapterInfo>{{QStringLiteral("A"), QStringLiteral("ttyUSB0"), {}}}; },
      sysfs.root.path());
  page.Refresh();
  EXPECT_TRUE(page.WarningText().isEmpty());
  EXPECT_TRUE(page.findChild<QLineEdit*>(QStringLiteral("udevRule"))->isHidden());
}

TEST(AdaptersPage, PollListsAgainOnlyWhenAPortComesOrGoes) {
  Application();
  FakeSysfs sysfs;
  sysfs.AddPort(QStringLiteral("ttyUSB0"), "1\n");
  int listings = 0;
  workbench::AdaptersPage page(
      [&listings] {
        ++listings;
        // The list stays empty throughout, so a new listing can only be prompted by the port
        // directories: one after two polls, two once ttyUSB1 appears, three once ttyUSB0 goes.
        return QList<workbench::AdapterInfo>{};
      },
      sysfs.root.path());
  page.Poll();
  page.Poll();
  EXPECT_EQ(listings, 1);
  sysfs.AddPort(QStringLiteral("ttyUSB1"), "16\n");
  page.Poll();
  EXPECT_EQ(listings, 2);
  // The directory still holds its latency_timer file, so a plain rmdir would fail.
  ASSERT_TRUE(QDir(workbench::UsbSerialDevicesDir(sysfs.root.path()) + QStringLiteral("/ttyUSB0")).removeRecursively());
  page.Poll();
  EXPECT_EQ(listings, 3);
}

TEST(AdaptersPage, TheRuleIsTheOneTheReadmeGives) {
  // RS485_SOURCE_DIR has to be a string literal, since it is joined to the file name at compile
  // time.
  QFile readme(QStringLiteral(RS485_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  // An exact substring match: rewrapping or requoting the rule in the README fails the test.
  EXPECT_TRUE(QString::fromUtf8(readme.readAll()).contains(workbench::LatencyUdevRule()));
}

}  // namespace
