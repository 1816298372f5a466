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
    previousSink_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes.push_back(box); });

    D2XXUnit::DeviceHandle = nullptr;
    D2XXUnit::OpenNameBuffer.fill('\0');
    D2XXUnit::RxQueueCount = 0;
    D2XXUnit::DeviceCount = 0;
    D2XXUnit::ListNameBuffer.fill('\0');
    D2XXUnit::DeviceDescription.clear();
  }

  void TearDown() override {
    D2XXUnit::SetErrorSink(std::move(previousSink_));
    d2xx::InstallBackend(nullptr);
  }

  // Opens the adapter through the device unit and forgets the calls so far.
  void Open(const std::string& description) {
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(description), d2xx::status::Ok);
    bus->ClearCalls();
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : boxes) texts.push_back(b.text);
    return texts;
  }

  sim::SimBackend* bus = nullptr;
  sim::TimePoint now = sim::TimePoint{} + std::chrono::seconds(1);
  std::vector<D2XXUnit::ErrorBox> boxes;

 private:
  bool steadyClock_;
  D2XXUnit::ErrorSink previousSink_;
};
