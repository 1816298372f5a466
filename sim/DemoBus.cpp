/*
 * Builds the simulated backend with call recording off, so its call list does not grow.
 */
#include "sim/DemoBus.h"

#include "sim/SimBackend.h"

namespace sim {

std::unique_ptr<d2xx::Backend> MakeDemoBackend() {
  auto backend = std::make_unique<SimBackend>();
  backend->SetRecording(false);
  backend->AddAdapter(DemoAdapterA, {1, 2, 3});
  backend->AddAdapter(DemoAdapterB);
  return backend;
}

}  // namespace sim
