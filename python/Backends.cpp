#include "python/Backends.h"

#include <mutex>

#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "python/Errors.h"
#include "sim/DemoBus.h"

namespace python {
namespace {

std::mutex backendMutex;
std::string installed;  // "backend" or "vendor:PATH"; empty before the first
std::string heldBy;     // the adapter held, empty when none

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
  if (name == "simulated") {
    d2xx::InstallBackend(sim::MakeDemoBackend());
  } else if (name == "vendor") {
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(vendorLibrary);
    if (!loaded.Ok()) throw UsageError(d2xx::WithReason("the vendor library could not be loaded", loaded.Detail()));
    d2xx::InstallBackend(std::move(*loaded));
  } else {
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend());
  }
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

}  // namespace python
