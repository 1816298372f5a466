// The adapters page on the vendor's library, as the program sets it up for
// --vendor-library, over the fake library the tests build: adapters and
// latency timers come from the library, a 16 ms timer is flagged with advice
// that fits the library (not the udev rule), every adapter asked is closed
// again, none is opened while a run owns them, and a failing query shows no box.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>

#include "app/StartOptions.h"
#include "app/WorkbenchLink.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/TestApplication.h"
#include "workbench/AdaptersPage.h"

namespace {

enum Column { Description = 0, Timer = 3 };

class LibraryAdapters : public testing::Test {
 protected:
  void SetUp() override {
    fake_.AddAdapter("USB-RS485 A");
    fake_.AddAdapter("USB-RS485 B");
    fake_.SetLatencyTimer(1, 1);
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FAKE_FTD2XX);
    ASSERT_TRUE(loaded.Ok()) << loaded.Failure();
    d2xx::InstallBackend(std::move(*loaded));
  }
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  const QTableWidget& Table() const { return *page_.findChild<QTableWidget*>(QStringLiteral("adapterTable")); }
  QTableWidgetItem& Cell(int row, int column) const { return *Table().item(row, column); }
  bool Asked(const std::string& call) const {
    const std::vector<std::string> calls = fake_.Calls();
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(call); });
  }

  QApplication& application_ = testsupport::TheApplication<QApplication>("workbench_library_adapters_test");
  testsupport::FakeFtd2xx fake_{FAKE_FTD2XX};
  testsupport::BoxRecorder boxes_;
  QTemporaryDir sysfs_;  // no kernel ports: the driver is unloaded for the library
  workbench::AdaptersPage page_{app::AdapterListerFor(app::BusChoice::VendorLibrary), sysfs_.path(),
                                app::LatencyQueryFor(app::BusChoice::VendorLibrary)};
};

TEST_F(LibraryAdapters, ASixteenMillisecondTimerIsFlaggedWithAdviceForTheLibrary) {
  page_.Refresh();

  ASSERT_EQ(Table().rowCount(), 2);
  EXPECT_EQ(Cell(0, Description).text(), QStringLiteral("USB-RS485 A"));
  EXPECT_TRUE(Cell(0, Timer).text().startsWith(QStringLiteral("16 мс"))) << Cell(0, Timer).text().toStdString();
  EXPECT_FALSE(Cell(0, Timer).icon().isNull());
  EXPECT_EQ(Cell(1, Timer).text(), QStringLiteral("1 мс"));

  const QString warning = page_.WarningText();
  EXPECT_TRUE(warning.contains(QStringLiteral("USB-RS485 A"))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("до 16 мс"))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("окну ответа в 20 мс"))) << warning.toStdString();
  EXPECT_TRUE(warning.contains(QStringLiteral("EEPROM"))) << warning.toStdString();
  EXPECT_FALSE(warning.contains(QStringLiteral("USB-RS485 B"))) << warning.toStdString();
  // The rule is the kernel driver's; it does nothing for the library.
  EXPECT_TRUE(page_.findChild<QLineEdit*>(QStringLiteral("udevRule"))->isHidden());
  EXPECT_FALSE(warning.contains(QStringLiteral("/etc/udev"))) << warning.toStdString();

  EXPECT_TRUE(Asked("FT_GetLatencyTimer(H1, &timer)"));
  EXPECT_TRUE(Asked("FT_GetLatencyTimer(H2, &timer)"));
  EXPECT_EQ(fake_.OpenCount(), 0u);
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(LibraryAdapters, NoAdapterIsOpenedDuringARunAndAFailedQueryShowsNoBox) {
  page_.SetRunActive(true);
  page_.Refresh();
  ASSERT_EQ(Table().rowCount(), 2);
  EXPECT_EQ(Cell(0, Timer).text(), QStringLiteral("адаптер занят"));
  EXPECT_FALSE(Asked("FT_OpenEx"));
  EXPECT_TRUE(page_.WarningText().isEmpty());

  page_.SetRunActive(false);
  fake_.Script("FT_OpenEx", d2xx::status::DeviceNotOpened);
  page_.Refresh();
  EXPECT_EQ(Cell(0, Timer).text(), QStringLiteral("нет данных"));
  EXPECT_TRUE(Cell(0, Timer).toolTip().startsWith(QStringLiteral("FT_OpenEx - Device not opened...")))
      << Cell(0, Timer).toolTip().toStdString();
  EXPECT_TRUE(boxes_.Texts().empty());
}

}  // namespace
