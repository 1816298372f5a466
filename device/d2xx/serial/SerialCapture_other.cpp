#include "device/d2xx/serial/SerialCapture.h"

namespace d2xx {

// The system's serial driver hands over bytes only.
bool SystemMarksErrors() { return false; }

bool EnableErrorMarks(std::intptr_t, bool& parityOn, std::string&) {
  parityOn = false;
  return true;
}

}  // namespace d2xx
