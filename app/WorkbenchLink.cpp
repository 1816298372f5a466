#include "app/WorkbenchLink.h"

#include <QDateTime>
#include <QScreen>

#include "app/AdapterListing.h"
#include "ui/SendCommand.h"
#include "ui/TForm1.h"
#include "workbench/LatencyTimer.h"
#include "workbench/WindowSend.h"

namespace app {

namespace {

workbench::Page PageFor(ui::TForm1::WorkbenchPage page) {
  return page == ui::TForm1::WorkbenchPage::Runner ? workbench::Page::Runner : workbench::Page::Exchanges;
}

}  // namespace

workbench::AdapterLister AdapterListerFor(BusChoice bus) {
  // The listing `list` prints, so the panel and the command line name the
  // same adapters with the same ports and serial numbers.
  return [bus] {
    QList<workbench::AdapterInfo> adapters;
    for (const AdapterRow& row : ListAdapters(bus)) {
      adapters.append({QString::fromStdString(row.description), QString::fromStdString(row.port),
                       QString::fromStdString(row.serial)});
    }
    return adapters;
  };
}

workbench::LatencyQuery LatencyQueryFor(BusChoice bus) {
  // The kernel driver's timer is in sysfs, read without opening the port.
  if (bus == BusChoice::SerialPort) return {};
  return workbench::ReadLibraryLatencyTimer;
}

WorkbenchLink::WorkbenchLink(ui::TForm1& form, workbench::WorkbenchSetup setup)
    : form_(form), setup_(std::move(setup)) {
  setup_.exchanges = &exchanges_;
  connect(&form_, &ui::TForm1::WorkbenchRequested, this,
          [this](ui::TForm1::WorkbenchPage page) { Open(PageFor(page)); });
  connect(&form_, &ui::TForm1::SendStarted, this, &WorkbenchLink::SendStarted);
  connect(&form_, &ui::TForm1::SendFinished, this, &WorkbenchLink::SendFinished);
  // The boxes still show as before; the Send's record notes the first.
  previousSink_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) {
    if (sending_) sendFailures_.push_back(box);
    if (previousSink_) previousSink_(box);
  });
}

WorkbenchLink::~WorkbenchLink() {
  window_.reset();
  D2XXUnit::SetErrorSink(std::move(previousSink_));
}

void WorkbenchLink::SendStarted() {
  sending_ = true;
  sendFailures_.clear();
  sendTimeMs_ = QDateTime::currentMSecsSinceEpoch();
}

void WorkbenchLink::SendFinished() {
  sending_ = false;
  exchanges_.Append(workbench::RecordOfWindowSend(sendTimeMs_, std::make_shared<const std::string>(ui::SelectedDevice),
                                                  sendFailures_));
  sendFailures_.clear();
}

workbench::WorkbenchWindow& WorkbenchLink::Window() {
  if (!window_) {
    window_ = std::make_unique<workbench::WorkbenchWindow>(setup_);
    // On a screen too small for both, the main window, where it opened and
    // not where the user put it, makes room: it goes to the screen's corner
    // so the workbench can stand beside its Send and monitor.
    if (!window_->FitsBeside(form_.frameGeometry(), form_.KeepClearRects()) && form_.AtItsOwnPlace() &&
        form_.screen()) {
      form_.move(form_.screen()->availableGeometry().topLeft());
    }
    window_->PlaceBeside(form_.frameGeometry(), form_.KeepClearRects());
    connect(window_.get(), &workbench::WorkbenchWindow::RunActiveChanged, &form_, &ui::TForm1::SetRunActive);
    connect(window_.get(), &workbench::WorkbenchWindow::ExchangeLines, &form_, &ui::TForm1::AppendExchangeLines);
  }
  return *window_;
}

void WorkbenchLink::Open(workbench::Page page, bool activate) { Window().ShowPage(page, activate); }

}  // namespace app
