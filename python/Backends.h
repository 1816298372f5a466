#pragma once
// Which driver backend the module's calls go to: the serial ports (the
// default), the vendor library, or the simulated bus. One is installed at a
// time for the whole process, as the program has one; and one adapter is held
// at a time (the device layer has one device in use), by a line, a capture or
// a serve on an adapter.

#include <string>

#include "exchange/session/AdapterListing.h"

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

}  // namespace python
