// The workbench at the size it gets beside the main window on a 1366 x 768
// laptop screen: every tab and every page's main action in sight without
// scrolling sideways, the whole scan grid's columns, and the latency charts'
// titles and legends whole.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLegendMarker>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "tests/support/TestApplication.h"
#include "workbench/LatencyPlots.h"
#include "workbench/ScanPage.h"
#include "workbench/WorkbenchWindow.h"

namespace {

using workbench::Page;

QApplication& Application() { return testsupport::TheApplication<QApplication>("laptop_screen_tests"); }

// The workbench's inside beside the main window on a 1366 x 768 screen, as
// openbox frames it there (500 x 768 with its frame).
constexpr QSize BesideOnALaptop(498, 743);

// Wholly inside every widget it stands in, up to the window: not cut by the
// window's edge, a scroll area's viewport or a page's border.
::testing::AssertionResult WhollyInSight(const QWidget& w) {
  if (!w.isVisible()) return ::testing::AssertionFailure() << w.objectName().toStdString() << " is hidden";
  QRect at = w.rect();
  const QWidget* child = &w;
  for (const QWidget* parent = w.parentWidget(); parent; child = parent, parent = parent->parentWidget()) {
    at.translate(child->pos());
    if (!parent->rect().contains(at)) {
      return ::testing::AssertionFailure()
             << w.metaObject()->className() << " " << w.objectName().toStdString() << " at " << at.x() << ","
             << at.y() << " " << at.width() << "x" << at.height() << " leaves " << parent->metaObject()->className()
             << " " << parent->objectName().toStdString() << " (" << parent->width() << "x" << parent->height()
             << ")";
    }
    if (parent->isWindow()) break;
  }
  return ::testing::AssertionSuccess();
}

QWidget& Named(const QWidget& root, const QString& name) {
  auto* found = root.findChild<QWidget*>(name);
  if (found) return *found;
  // Buttons without a name of their own, by their text.
  for (QPushButton* b : root.findChildren<QPushButton*>()) {
    if (b->text() == name) return *b;
  }
  throw std::runtime_error("no widget " + name.toStdString());
}

class LaptopScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    Application();
    bench = std::make_unique<workbench::WorkbenchWindow>(workbench::WorkbenchSetup{});
    bench->resize(BesideOnALaptop);
    bench->ShowPage(Page::Exchanges);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bench.get()));
    ASSERT_EQ(bench->size(), BesideOnALaptop);
  }
  void Show(Page page) {
    bench->ShowPage(page);
    QTest::qWait(20);
  }
  std::unique_ptr<workbench::WorkbenchWindow> bench;
};

TEST_F(LaptopScreen, EveryTabIsInSightWithNoScrollArrows) {
  const auto& tabs = *bench->findChild<QTabWidget*>(QStringLiteral("pages"));
  const QTabBar& bar = *tabs.tabBar();
  ASSERT_EQ(bar.count(), static_cast<int>(Page::Devices) + 1);
  for (int i = 0; i < bar.count(); ++i) {
    const QRect tab = bar.tabRect(i);
    EXPECT_TRUE(bar.rect().contains(tab)) << bar.tabText(i).toStdString();
    // The whole title shows on its tab.
    EXPECT_GE(tab.width(), bar.fontMetrics().horizontalAdvance(bar.tabText(i))) << bar.tabText(i).toStdString();
  }
  for (const QToolButton* arrow : bar.findChildren<QToolButton*>()) EXPECT_FALSE(arrow->isVisible());
  EXPECT_TRUE(WhollyInSight(bar));
}

// Each page's main actions, and what else must not need sideways scrolling.
struct PageActions {
  Page page;
  QStringList actions;
  // The page itself never scrolls sideways.
  bool wholeWidth;
};

class EveryPage : public LaptopScreen, public ::testing::WithParamInterface<PageActions> {};

TEST_P(EveryPage, ItsMainActionsAreInSight) {
  const PageActions& p = GetParam();
  Show(p.page);
  for (const QString& name : p.actions) EXPECT_TRUE(WhollyInSight(Named(*bench, name))) << name.toStdString();
  EXPECT_TRUE(WhollyInSight(Named(*bench, QStringLiteral("runStop"))));
  if (!p.wholeWidth) return;
  const auto& tabs = *bench->findChild<QTabWidget*>(QStringLiteral("pages"));
  const auto* area = qobject_cast<const QScrollArea*>(tabs.currentWidget());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "the page is " << area->widget()->width()
                                                       << " wide in a view of " << area->viewport()->width();
}

INSTANTIATE_TEST_SUITE_P(
    Beside, EveryPage,
    ::testing::Values(PageActions{Page::Exchanges, {QStringLiteral("saveAs"), QStringLiteral("exchangeTable")}, true},
                      PageActions{Page::Runner, {QStringLiteral("frameListOpen"), QStringLiteral("frameListExamples"),
                                                 QStringLiteral("frameListSave"), QStringLiteral("runStart")}, true},
                      PageActions{Page::Scan, {QStringLiteral("scanStart"), QStringLiteral("scanGrid")}, true},
                      PageActions{Page::Latency, {QStringLiteral("verdictCounts")}, true},
                      PageActions{Page::Adapters, {QStringLiteral("Обновить")}, true},
                      PageActions{Page::Bus, {QStringLiteral("busStart"), QStringLiteral("busStop"), QStringLiteral("busPause"),
                                              QStringLiteral("busClear"), QStringLiteral("busSave")}, true},
                      PageActions{Page::Devices, {QStringLiteral("devicesOpenTable"), QStringLiteral("devicesStart")}, true}),
    [](const ::testing::TestParamInfo<PageActions>& param) { return "Page" + std::to_string(static_cast<int>(param.param.page)); });

TEST_F(LaptopScreen, TheScanGridShowsEveryColumnAndEveryAddress) {
  Show(Page::Scan);
  const auto& grid = *bench->findChild<QTableView*>(QStringLiteral("scanGrid"));
  const QHeaderView& columns = *grid.horizontalHeader();
  EXPECT_EQ(grid.horizontalScrollBar()->maximum(), 0);
  for (int c = 0; c < grid.model()->columnCount(); ++c) {
    EXPECT_LE(columns.sectionViewportPosition(c) + columns.sectionSize(c), grid.viewport()->width()) << c;
    EXPECT_GE(columns.sectionViewportPosition(c), 0) << c;
  }
  // Every address has its cell, once, in order.
  const int rows = grid.model()->rowCount();
  const int perRow = grid.model()->columnCount();
  ASSERT_EQ(rows * perRow, workbench::ScanGridModel::Addresses);
  for (int a = 0; a < workbench::ScanGridModel::Addresses; ++a) {
    const QModelIndex cell = grid.model()->index(a / perRow, a % perRow);
    EXPECT_TRUE(cell.data().toString().startsWith(QString::number(a))) << a;
  }
  // The rows are headed by their first address.
  EXPECT_EQ(grid.model()->headerData(1, Qt::Vertical).toString(), QString::number(perRow));
  // A result lands in its address's cell.
  bench->Scan().Grid().SetResult(203, protocol::Verdict::Ok);
  EXPECT_EQ(grid.model()->index(203 / perRow, 203 % perRow).data().toString(), QStringLiteral("203 ✓"));
}

// What a chart shows as text: its title, axis titles and legend entries.
QStringList ShownTexts(const QChartView& view) {
  QStringList shown;
  for (const QGraphicsItem* item : view.scene()->items()) {
    if (!item->isVisible()) continue;
    if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item)) shown << text->toPlainText();
    if (const auto* simple = dynamic_cast<const QGraphicsSimpleTextItem*>(item)) shown << simple->text();
  }
  return shown;
}

TEST_F(LaptopScreen, TheLatencyChartsShowTheirTitlesAndLegendsWhole) {
  bench->Plots().AddSample(480, 910);
  bench->Plots().AddSample(510, 12'400);
  bench->Plots().Redraw();
  Show(Page::Latency);
  const QList<QChartView*> views = bench->Plots().findChildren<QChartView*>();
  ASSERT_EQ(views.size(), 2);
  for (const QChartView* view : views) {
    SCOPED_TRACE(view->accessibleName().toStdString());
    EXPECT_TRUE(WhollyInSight(*view));
    const QChart& chart = *view->chart();
    const QStringList shown = ShownTexts(*view);
    QStringList whole = {chart.title()};
    for (const QLegendMarker* marker : chart.legend()->markers()) whole << marker->label();
    for (const QAbstractAxis* axis : chart.axes()) whole << axis->titleText();
    for (const QString& text : whole) {
      EXPECT_TRUE(shown.contains(text)) << "cut: " << text.toStdString() << " shown: " << shown.join(u'|').toStdString();
    }
  }
}

}  // namespace
