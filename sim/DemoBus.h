#pragma once
// The simulated bus the program runs on with --simulate: adapter
// "RS485 Simulator A" with devices at addresses 1, 2 and 3, and adapter
// "RS485 Simulator B" with nothing on its bus.

#include <memory>
#include <vector>

#include "sim/DeviceModel.h"
#include "sim/SimBackend.h"

namespace sim {

inline constexpr char DemoAdapterA[] = "RS485 Simulator A";
inline constexpr char DemoAdapterB[] = "RS485 Simulator B";

std::unique_ptr<SimBackend> MakeDemoBackend();
// The same bus with the devices on adapter A answering by a device table.
std::unique_ptr<SimBackend> MakeDemoBackend(std::vector<AnswerRule> tableOfA);

}  // namespace sim
