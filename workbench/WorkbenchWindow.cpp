#include "workbench/WorkbenchWindow.h"

#include <QCloseEvent>
#include <QSettings>
#include <QTabWidget>

#include "workbench/AdaptersPage.h"
#include "workbench/LatencyPlots.h"

namespace workbench {

namespace {

constexpr QSize DefaultSize(1100, 720);
constexpr char GeometryKey[] = "workbench/geometry";
constexpr char PageKey[] = "workbench/page";

}  // namespace

WorkbenchWindow::WorkbenchWindow(WorkbenchSetup setup, QWidget* parent)
    : QMainWindow(parent), setup_(std::move(setup)) {
  setObjectName(QStringLiteral("Workbench"));
  setWindowTitle(tr("Стенд RS485"));
  resize(DefaultSize);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("pages"));
  plots_ = new LatencyPlots(this);
  adapters_ = new AdaptersPage(setup_.adapters, setup_.sysfsRoot, this);
  // In the order of Page.
  tabs_->addTab(new QWidget(this), tr("Обмены"));
  tabs_->addTab(new QWidget(this), tr("Сценарий"));
  tabs_->addTab(new QWidget(this), tr("Адреса"));
  tabs_->addTab(plots_, tr("Задержка"));
  tabs_->addTab(adapters_, tr("Адаптеры"));
  setCentralWidget(tabs_);
  RestoreSettings();
}

WorkbenchWindow::~WorkbenchWindow() { SaveSettings(); }

void WorkbenchWindow::ShowPage(Page page, bool activate) {
  tabs_->setCurrentIndex(static_cast<int>(page));
  setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  if (isMinimized()) showNormal();
  show();
  raise();
  if (activate) activateWindow();
}

Page WorkbenchWindow::CurrentPage() const { return static_cast<Page>(tabs_->currentIndex()); }

void WorkbenchWindow::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QMainWindow::closeEvent(event);
}

void WorkbenchWindow::RestoreSettings() {
  if (!setup_.settings) return;
  restoreGeometry(setup_.settings->value(QLatin1String(GeometryKey)).toByteArray());
  const int page = setup_.settings->value(QLatin1String(PageKey), 0).toInt();
  if (page >= 0 && page < tabs_->count()) tabs_->setCurrentIndex(page);
}

void WorkbenchWindow::SaveSettings() const {
  if (!setup_.settings) return;
  setup_.settings->setValue(QLatin1String(GeometryKey), saveGeometry());
  setup_.settings->setValue(QLatin1String(PageKey), tabs_->currentIndex());
}

}  // namespace workbench
