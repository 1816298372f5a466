#pragma once

namespace ui {

// Blocks the calling thread for the given number of milliseconds.
void Sleep(unsigned milliseconds);

}  // namespace ui
