#include "python/Backends.h"

#include <mutex>

#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "python/Errors.h"
#include "sim/Bus.h"
#include "sim/DemoBus.h"

namespace python {
namespace {

std::mutex backendMutex;
std::string installed;  // "backend" or "vendor:PATH"; empty before the first
std::string heldBy;     // the adapter held, empty when none
sim::SimBackend* simulated = nullptr;  // the simulated backend while it is installed
bool busDevice = false;                // a device is on one of its buses

void Install(const std::string& name, const std::string& vendorLibrary) {
  simulated = nullptr;
  if (name == "simulated") {
    std::unique_ptr<sim::SimBackend> backend = sim::MakeDemoBackend();
    simulated = backend.get();
    d2xx::InstallBackend(std::move(backend));
  } else if (name == "vendor") {
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(vendorLibrary);
    if (!loaded.Ok()) throw UsageError(d2xx::WithReason("the vendor library could not be loaded", loaded.Detail()));
    d2xx::InstallBackend(std::move(*loaded));
  } else {
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend());
  }
}

}  // namespace

void UseBackend(const std::string& name, const std::string& vendorLibrary) {
  if (name != "serial" && name != "vendor" && name != "simulated") {
    throw UsageError("backend: expected serial, vendor or simulated, not '" + name + "'");
  }
  if (name != "vendor" && !vendorLibrary.empty()) throw UsageError("vendor_library: only with backend=\"vendor\"");
  const std::string wanted = name == "vendor" ? "vendor:" + vendorLibrary : name;
  const std::lock_guard<std::mutex> lock(backendMutex);
  if (wanted == installed) return;
  if (!heldBy.empty()) {
    throw UsageError("backend " + name + ": " + heldBy + " is open on another backend; close it first");
  }
  if (busDevice) throw UsageError("backend " + name + ": a device is served on the simulated bus; stop it first");
  Install(name, vendorLibrary);
  installed = wanted;
}

exchange::ListingSource ListingOfBackend() {
  const std::lock_guard<std::mutex> lock(backendMutex);
  return installed.empty() || installed == "serial" ? exchange::ListingSource::SystemPorts
                                                    : exchange::ListingSource::DriverLayer;
}

AdapterHold::AdapterHold(const std::string& device) {
  const std::lock_guard<std::mutex> lock(backendMutex);
  if (!heldBy.empty()) {
    throw UsageError(device + ": " + heldBy + " is open already; one adapter at a time (close it first)");
  }
  heldBy = device;
}

AdapterHold::~AdapterHold() {
  const std::lock_guard<std::mutex> lock(backendMutex);
  heldBy.clear();
}

SimulatedBusDevice::SimulatedBusDevice(const std::string& adapter, sim::DeviceModel model) {
  UseBackend("simulated", "");
  const std::lock_guard<std::mutex> lock(backendMutex);
  if (busDevice) throw UsageError(adapter + ": a device is served on the simulated bus already; stop it first");
  for (std::size_t i = 0; simulated && i < simulated->AdapterCount(); ++i) {
    std::string description;
    if (!simulated->DeviceDescription(static_cast<d2xx::DWORD>(i), description).Ok() || description != adapter) continue;
    bus_ = &simulated->AdapterBus(i);
  }
  if (!bus_) throw AdapterMissing(adapter + ": no simulated adapter of that name");
  before_ = bus_->Rules();
  bus_->SetModel(std::move(model));
  busDevice = true;
}

SimulatedBusDevice::~SimulatedBusDevice() {
  const std::lock_guard<std::mutex> lock(backendMutex);
  bus_->SetRules(std::move(before_));
  busDevice = false;
}

}  // namespace python
