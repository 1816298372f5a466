#pragma once
// --corrupt of send and run: every request sent broken in one way, on purpose
// (a frame list's corrupt column does the same per row, and wins over it).

#include <optional>

#include "app/CommandOptions.h"
#include "exchange/runs/Run.h"
#include "protocol/Corruption.h"

namespace app {

void AddCorruptOption(Options& o);
// The corruption asked for, if any.
std::optional<protocol::Corruption> CorruptOptionOf(const Options& o);
// Gives the corruption to every request of the plan that has none of its own.
void ReadCorruptOption(const Options& o, exchange::RunPlan& plan);

}  // namespace app
