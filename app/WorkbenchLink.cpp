#include "app/WorkbenchLink.h"

#include <QDateTime>
#include <QScreen>
#include <QSerialPortInfo>
#include <cstdint>

#include "device/d2xx/serial/SerialPortBackend.h"
#include "sim/DemoBus.h"
#include "ui/SendCommand.h"
#include "ui/TForm1.h"
#include "workbench/LatencyTimer.h"
#include "workbench/WindowSend.h"

namespace app {

namespace {

QList<workbench::AdapterInfo> SerialPortAdapters() {
  QList<workbench::AdapterInfo> adapters;
  for (const d2xx::SerialPortDescription& port : d2xx::SelectAdapters(d2xx::SystemPorts())) {
    const QString name = QString::fromStdString(port.portName);
    adapters.append({QString::fromStdString(port.description), name, QSerialPortInfo(name).serialNumber()});
  }
  return adapters;
}

// The adapters the driver library knows, by description only, asked straight
// through the driver layer: a failure shows no box and lists what came.
QList<workbench::AdapterInfo> LibraryAdapters() {
  QList<workbench::AdapterInfo> adapters;
  d2xx::DWORD count = 0;
  if (!d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly).Ok()) return adapters;
  for (d2xx::DWORD index = 0; index < count; ++index) {
    char description[d2xx::DescriptionBufferSize] = {};
    const auto byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
    if (d2xx::FT_ListDevices(byIndex, description, d2xx::ListByIndexDescription).Ok()) {
      adapters.append({QString::fromUtf8(description), {}, {}});
    }
  }
  return adapters;
}

QList<workbench::AdapterInfo> SimulatedAdapters() {
  return {{QString::fromLatin1(sim::DemoAdapterA), {}, {}}, {QString::fromLatin1(sim::DemoAdapterB), {}, {}}};
}

workbench::Page PageFor(ui::TForm1::WorkbenchPage page) {
  return page == ui::TForm1::WorkbenchPage::Runner ? workbench::Page::Runner : workbench::Page::Exchanges;
}

}  // namespace

workbench::AdapterLister AdapterListerFor(BusChoice bus) {
  switch (bus) {
    case BusChoice::Simulated:
      return SimulatedAdapters;
    case BusChoice::VendorLibrary:
      // The kernel driver is unloaded for the library and lists nothing.
      return LibraryAdapters;
    case BusChoice::SerialPort:
      break;
  }
  return SerialPortAdapters;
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
  sendHold_.Reset();
  window_.reset();
  D2XXUnit::SetErrorSink(std::move(previousSink_));
}

void WorkbenchLink::SendStarted() {
  if (window_) sendHold_ = workbench::TakeLeaseForWindowSend(window_->Lease());
  sending_ = true;
  sendFailures_.clear();
  sendTimeMs_ = QDateTime::currentMSecsSinceEpoch();
}

void WorkbenchLink::SendFinished() {
  sendHold_.Reset();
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
