// Systems without the Linux calls: the drain is left to the port's own write,
// and neither the transmitter's state nor a kernel RS-485 mode can be asked.
#include "device/d2xx/serial/LineDirection.h"

namespace d2xx {

Result DrainOutput(std::intptr_t) { return status::Ok; }

Result QueryTransmitterEmpty(std::intptr_t, bool&) { return {status::NotSupported, NotSupportedDetail}; }

Result SetKernelRs485(std::intptr_t, const Rs485Mode&) {
  return {status::NotSupported, "this system has no kernel RS-485 mode"};
}

}  // namespace d2xx
