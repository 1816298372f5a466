#pragma once
// A simulated backend installed in the driver layer, error boxes recorded, and
// the device unit's state reset, for tests that drive the device operations.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "sim/SimBackend.h"
#include "tests/support/BoxRecorder.h"

class SimBusFixture : public testing::Test {
 protected:
  // Tests that sleep for real (the Send sequence) run on the steady clock;
  // the others move the clock by hand.
  explicit SimBusFixture(bool steadyClock = false) : steadyClock_(steadyClock) {}

  void SetUp() override {
    auto backend = steadyClock_ ? std::make_unique<sim::SimBackend>()
                                : std::make_unique<sim::SimBackend>([this] { return now; });
    bus = backend.get();
    d2xx::InstallBackend(std::move(backend));

    D2XXUnit::DeviceHandle = nullptr;
    D2XXUnit::OpenNameBuffer.fill('\0');
    D2XXUnit::RxQueueCount = 0;
    D2XXUnit::DeviceCount = 0;
    D2XXUnit::ListNameBuffer.fill('\0');
    D2XXUnit::DeviceDescription.clear();
  }

  void TearDown() override { d2xx::InstallBackend(nullptr); }

  // Opens the adapter through the device unit and forgets the calls so far.
  void Open(const std::string& description) {
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(description), d2xx::status::Ok);
    bus->ClearCalls();
  }

  std::vector<std::string> BoxTexts() const { return recorder_.Texts(); }

  sim::SimBackend* bus = nullptr;
  sim::TimePoint now = sim::TimePoint{} + std::chrono::seconds(1);

 private:
  bool steadyClock_;
  testsupport::BoxRecorder recorder_;

 protected:
  const std::vector<D2XXUnit::ErrorBox>& boxes = recorder_.Boxes();
};
