// Every device operation, made to fail by the driver with every status: one box
// under the operation's own name, and the operation returns normally.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "device/D2XXUnit.h"
#include "tests/support/SimBusFixture.h"

namespace {

constexpr char Adapter[] = "Bench Adapter";

struct Operation {
  const char* name;  // as reported
  sim::Op op;        // the driver call it makes
  bool needsOpenDevice;
  // Runs the operation; returns its result (a status, or a byte count).
  std::function<std::uint32_t()> run;
  bool returnsByteCount;
};

const Operation Operations[] = {
    {"GetFTDeviceCount", sim::Op::CountDevices, false, [] { return D2XXUnit::GetFTDeviceCount(); }, false},
    {"GetFTDeviceDescription", sim::Op::DeviceDescription, false, [] { return D2XXUnit::GetFTDeviceDescription(0); },
     false},
    {"Open_USB_Device_By_Device_Description", sim::Op::OpenByDescription, false,
     [] { return D2XXUnit::Open_USB_Device_By_Device_Description(Adapter); }, false},
    {"FT_SetDivisor", sim::Op::SetDivisor, true, [] { return D2XXUnit::SetDeviceDivisor(12); }, false},
    {"FT_SetDataCharacteristics", sim::Op::SetDataCharacteristics, true,
     [] { return D2XXUnit::SetDeviceDataCharacteristics(); }, false},
    {"FT_SetBreakOn", sim::Op::SetBreakOn, true, [] { return D2XXUnit::SetDeviceBreakOn(); }, false},
    {"FT_SetBreakOff", sim::Op::SetBreakOff, true, [] { return D2XXUnit::SetDeviceBreakOff(); }, false},
    {"FT_Write", sim::Op::Write, true, [] { return D2XXUnit::WriteDevice(10); }, true},
    {"FT_GetQueueStatus", sim::Op::GetQueueStatus, true, [] { return D2XXUnit::GetDeviceQueueStatus(); }, false},
    {"FT_Read", sim::Op::Read, true, [] { return D2XXUnit::ReadDevice(5); }, true},
    {"FT_Close", sim::Op::Close, true, [] { return D2XXUnit::CloseDevice(); }, false},
};

const char* const Suffixes[] = {
    " - Invalid handle...",          " - Device not found...",          " - Device not opened...",
    " - General IO error...",        " - Insufficient resources...",    " - Invalid parameter...",
    " - Invalid baud rate...",       " Device not opened for erase...", " Device not opened for write...",
    " - Failed to write...",         " - EEPROM read failed...",        " - EEPROM write failed...",
    " - EEPROM erase failed...",     " - EEPROM not present...",        " - EEPROM not programmed...",
    " - Invalid arguments...",       " - Other error ...",
};

class FailureMatrix : public SimBusFixture, public testing::WithParamInterface<std::tuple<Operation, d2xx::FT_STATUS>> {
 protected:
  void SetUp() override {
    SimBusFixture::SetUp();
    bus->AddAdapter(Adapter, {1});
    // Codes the layer accepts, so the line setting reaches the backend.
    D2XXUnit::WordLength = d2xx::EightDataBits;
    D2XXUnit::StopBits = d2xx::TwoStopBits;
    D2XXUnit::Parity = d2xx::NoParity;
  }
  // Something waiting, so a read or a queue query that went through would show.
  // An open starts with an empty queue, so it comes after the open.
  void PutWaitingBytes() {
    const std::uint8_t waiting[] = {1, 2, 3, 4, 5, 6, 7};
    bus->AdapterBus(0).Inject(waiting, now);
  }
};

TEST_P(FailureMatrix, OneBoxWithTheExactTextAndANormalReturn) {
  const auto& [operation, status] = GetParam();
  if (operation.needsOpenDevice) Open(Adapter);
  PutWaitingBytes();
  bus->SetFailureDetail("simulated failure");
  bus->Fail(operation.op, status);
  D2XXUnit::RxQueueCount = 99;
  D2XXUnit::DeviceCount = 99;
  D2XXUnit::DeviceDescription = "kept";

  const std::uint32_t result = operation.run();

  EXPECT_EQ(result, operation.returnsByteCount ? 0u : status);
  ASSERT_EQ(boxes.size(), 1u);
  const std::string expected = status <= 17 ? std::string(operation.name) + Suffixes[status - 1] : std::string();
  EXPECT_EQ(boxes[0].text, expected);
  EXPECT_EQ(boxes[0].detail, "simulated failure");
  // A refused call changes nothing the unit keeps.
  EXPECT_EQ(D2XXUnit::RxQueueCount, 99u);
  EXPECT_EQ(D2XXUnit::DeviceCount, 99);
  EXPECT_EQ(D2XXUnit::DeviceDescription, "kept");
  // A failing close still lets go of the adapter, and with it what was waiting.
  if (operation.op != sim::Op::Close) {
    EXPECT_EQ(bus->AdapterBus(0).Pending(), 7u);
  }
}

std::string MatrixName(const testing::TestParamInfo<std::tuple<Operation, d2xx::FT_STATUS>>& p) {
  return std::string(std::get<0>(p.param).name) + "_" + std::to_string(std::get<1>(p.param));
}

INSTANTIATE_TEST_SUITE_P(KnownStatus, FailureMatrix,
                         testing::Combine(testing::ValuesIn(Operations), testing::Range<d2xx::FT_STATUS>(1, 18)),
                         MatrixName);
INSTANTIATE_TEST_SUITE_P(UnknownStatus, FailureMatrix,
                         testing::Combine(testing::ValuesIn(Operations),
                                          testing::Values<d2xx::FT_STATUS>(18, 19, 1000, 0xFFFFFFFF)),
                         MatrixName);

}  // namespace
