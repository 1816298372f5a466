#pragma once
// Which driver backend the module's calls go to: the serial ports (the
// default), the vendor library, or the simulated bus. One is installed at a
// time for the whole process, as the program has one; and one adapter is held
// at a time (the device layer has one device in use), by a line, a capture or
// a serve on an adapter.

#include <string>
#include <vector>

#include "exchange/session/AdapterListing.h"
#include "sim/DeviceModel.h"

namespace sim {
class Bus;
}

namespace python {

// Installs the backend named "serial", "vendor" or "simulated" unless it is
// the one installed; a vendor library from `vendorLibrary` (an absolute path,
// or empty for the system's library path). Throws UsageError for another
// name, or when the backend would change under an adapter held.
void UseBackend(const std::string& name, const std::string& vendorLibrary);
exchange::ListingSource ListingOfBackend();

// The one adapter held, while this lives; throws UsageError when another
// line, capture or serve holds it.
class AdapterHold {
 public:
  explicit AdapterHold(const std::string& device);
  ~AdapterHold();
  AdapterHold(const AdapterHold&) = delete;
  AdapterHold& operator=(const AdapterHold&) = delete;
};

// A device model on the bus of the simulated adapter `adapter` in place of
// the devices there, while this lives (a master's line on that adapter talks
// to it); then the bus's own devices are back. The simulated backend is
// installed for it and stays so meanwhile. One at a time: throws UsageError
// when another is on a simulated bus, AdapterMissing for no simulated adapter
// of that name. The bus is the backend's, not thread-safe: only set while no
// master is in a call on it.
class SimulatedBusDevice {
 public:
  SimulatedBusDevice(const std::string& adapter, sim::DeviceModel model);
  ~SimulatedBusDevice();
  SimulatedBusDevice(const SimulatedBusDevice&) = delete;
  SimulatedBusDevice& operator=(const SimulatedBusDevice&) = delete;

 private:
  sim::Bus* bus_ = nullptr;
  std::vector<sim::AnswerRule> before_;
};

}  // namespace python
