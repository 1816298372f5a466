#pragma once
// --corrupt of send and run: every request sent broken in one way, on purpose
// (a frame list's corrupt column does the same per row, and wins over it).

#include "app/CommandOptions.h"

namespace app {

void AddCorruptOption(Options& o);
// Gives the corruption to every request of the plan that has none of its own.
void ReadCorruptOption(const Options& o, exchange::RunPlan& plan);

}  // namespace app
