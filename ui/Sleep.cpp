/*
 * Forwards a millisecond count, as a typed chrono duration, to device::SleepExactly.
 */
#include "ui/Sleep.h"

#include <chrono>

#include "device/ExactSleep.h"

namespace ui {

void Sleep(unsigned milliseconds) { device::SleepExactly(std::chrono::milliseconds(milliseconds)); }

}  // namespace ui
