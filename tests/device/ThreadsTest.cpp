/*
 * Uses the device unit from two threads over the simulated bus, to check where error boxes go and
 * that listing does not disturb an exchange. The worker sets its own thread sink before its first
 * operation and removes it before ending, while the test's thread keeps the fixture's sink, which
 * fills boxes. What the worker collected is looked at only after join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/D2XXUnit.h"
#include "tests/support/SimBusFixture.h"

namespace {

namespace status = d2xx::status;

// A run on a worker thread owns the adapter while the window's thread may
// still list devices (the device box drops down during a run).
class TwoThreads : public SimBusFixture {};

TEST_F(TwoThreads, AThreadsOwnSinkTakesOnlyThatThreadsBoxes) {
  std::vector<D2XXUnit::ErrorBox> workerBoxes;
  std::thread worker([&] {
    D2XXUnit::SetThreadErrorSink([&](const D2XXUnit::ErrorBox& box) { workerBoxes.push_back(box); });
    // No adapter was added, so this open is bound to fail and raise a box.
    D2XXUnit::Open_USB_Device_By_Device_Description("missing");
    D2XXUnit::SetThreadErrorSink(nullptr);
  });
  worker.join();
  ASSERT_EQ(workerBoxes.size(), 1u);
  EXPECT_EQ(workerBoxes[0].text, "Open_USB_Device_By_Device_Description - Device not found...");
  EXPECT_TRUE(boxes.empty());

  D2XXUnit::Open_USB_Device_By_Device_Description("missing");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(workerBoxes.size(), 1u);
}

TEST_F(TwoThreads, ListingWhileAnotherThreadExchangesLeavesBothWhole) {
  bus->AddAdapter("A", {1});
  bus->AddAdapter("B", {});
  bus->SetRecording(false);
  constexpr int Rounds = 400;

  std::atomic<int> workerFailures{0};
  std::thread worker([&] {
    D2XXUnit::SetThreadErrorSink([&](const D2XXUnit::ErrorBox&) { ++workerFailures; });
    for (int i = 0; i < Rounds; ++i) {
      D2XXUnit::Open_USB_Device_By_Device_Description("A");
      D2XXUnit::SetDeviceBreakOn();
      D2XXUnit::SetDeviceBreakOff();
      D2XXUnit::WriteDevice(10);
      D2XXUnit::GetDeviceQueueStatus();
      // Depends on the queue query just before it, which refreshes RxQueueCount.
      D2XXUnit::ReadDevice(D2XXUnit::RxQueueCount);
      D2XXUnit::CloseDevice();
    }
    D2XXUnit::SetThreadErrorSink(nullptr);
  });
  for (int i = 0; i < Rounds; ++i) {
    ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), status::Ok);
    ASSERT_EQ(D2XXUnit::DeviceCount, 2);
    // Index 1 is the adapter added second, "B", which the worker never opens.
    ASSERT_EQ(D2XXUnit::GetFTDeviceDescription(1), status::Ok);
    ASSERT_EQ(D2XXUnit::DeviceDescription, "B");
  }
  worker.join();
  EXPECT_EQ(workerFailures.load(), 0);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
