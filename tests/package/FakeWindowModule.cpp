// Stand-ins for a window module that is not the program's: one of another
// version, and one without the entry the program calls. Neither may be run.

#include <cstdlib>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const char* rs485_monitor_window_version() { return "0.0.0-other"; }

#ifndef FAKE_WITHOUT_ENTRY
EXPORT int rs485_monitor_window_main(int*, char**, const char*) { std::abort(); }
#endif
