#include "app/WorkbenchLink.h"

#include <QSerialPortInfo>

#include "device/d2xx/serial/SerialPortBackend.h"
#include "sim/DemoBus.h"
#include "ui/TForm1.h"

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
    case BusChoice::SerialPort:
    case BusChoice::VendorLibrary:
      // With the vendor's library the kernel driver is unloaded and lists
      // nothing; the ports that are still the kernel's are the ones shown.
      break;
  }
  return SerialPortAdapters;
}

WorkbenchLink::WorkbenchLink(ui::TForm1& form, workbench::WorkbenchSetup setup)
    : form_(form), setup_(std::move(setup)) {
  connect(&form_, &ui::TForm1::WorkbenchRequested, this,
          [this](ui::TForm1::WorkbenchPage page) { Open(PageFor(page)); });
}

WorkbenchLink::~WorkbenchLink() = default;

workbench::WorkbenchWindow& WorkbenchLink::Window() {
  if (!window_) window_ = std::make_unique<workbench::WorkbenchWindow>(setup_);
  return *window_;
}

void WorkbenchLink::Open(workbench::Page page, bool activate) { Window().ShowPage(page, activate); }

}  // namespace app
