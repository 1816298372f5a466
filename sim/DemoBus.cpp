/*
 * Builds a backend with two adapters, recording off, and can swap the first one's devices for a
 * table.
 */
#include "sim/DemoBus.h"

#include "sim/SimBackend.h"

namespace sim {

namespace {

std::unique_ptr<SimBackend> DemoBackend() {
  auto backend = std::make_unique<SimBackend>();
  backend->SetRecording(false);
  backend->AddAdapter(DemoAdapterA, {1, 2, 3});
  backend->AddAdapter(DemoAdapterB);
  return backend;
}

}  // namespace

std::unique_ptr<SimBackend> MakeDemoBackend() { return DemoBackend(); }

std::unique_ptr<SimBackend> MakeDemoBackend(std::vector<AnswerRule> tableOfA) {
  std::unique_ptr<SimBackend> backend = DemoBackend();
  // Index 0 is adapter A, so A must be added first.
  backend->AdapterBus(0).SetRules(std::move(tableOfA));
  return backend;
}

}  // namespace sim
