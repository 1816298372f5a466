#include "device/d2xx/serial/SerialCapture.h"

namespace d2xx {

// The system's serial driver hands over bytes only.
bool SystemMarksErrors() { return false; }

Expected<bool> EnableErrorMarks(std::intptr_t) { return false; }

}  // namespace d2xx
