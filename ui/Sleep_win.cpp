#include "ui/Sleep.h"

#include <windows.h>
#include <timeapi.h>

namespace ui {

void Sleep(unsigned milliseconds) {
  // The default timer tick is about 15.6 ms, which would stretch the 1 ms
  // break and the 20 ms reply window; ask for 1 ms ticks while we sleep.
  timeBeginPeriod(1);
  ::Sleep(milliseconds);
  timeEndPeriod(1);
}

}  // namespace ui
