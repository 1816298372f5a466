/*
 * Checks how iotst::BuildDeviceList turns the adapters on a simulated bus into a fixed set of name
 * slots. The build asks for the device count, then for descriptions by index, and stores those
 * that could be read one after another. The count and the last description read stay in static
 * D2XXUnit members, which the tests inspect along with the slots, the call log and the message
 * boxes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/iotst.h"
#include "tests/support/SimBusFixture.h"

namespace {

using sim::Op;
namespace status = d2xx::status;

// Marks slots the build has not written. An empty string would not do, as an empty description is
// a valid entry, and no adapter here may use this text as its name.
constexpr char Untouched[] = "untouched";

class Enumeration : public SimBusFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first, then the markers go in, so each test starts with a list that
    // counts as unwritten.
    SimBusFixture::SetUp();
    list.fill(Untouched);
  }

  // Slots from the first on, up to the first one the build did not write.
  std::vector<std::string> Written() const {
    std::vector<std::string> written;
    for (const std::string& s : list) {
      // Anything after an untouched slot is ignored, so a build that left a gap would yield a
      // shorter list and fail the comparison.
      if (s == Untouched) break;
      written.push_back(s);
    }
    return written;
  }

  iotst::DeviceSlots list;
};

// With a count of zero no description is requested, which leaves the count as the single logged
// call.
TEST_F(Enumeration, NoDeviceWritesNoSlot) {
  iotst::BuildDeviceList(list);
  EXPECT_EQ(D2XXUnit::DeviceCount, 0);
  EXPECT_TRUE(Written().empty());
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(bus->Calls().size(), 1u);
  EXPECT_EQ(bus->Calls()[0].op, Op::CountDevices);
}

TEST_F(Enumeration, DescriptionsFillTheSlotsInOrder) {
  for (const char* d : {"Adapter 0", "Adapter 1", "Adapter 2"}) bus->AddAdapter(d);
  iotst::BuildDeviceList(list);
  EXPECT_EQ(Written(), (std::vector<std::string>{"Adapter 0", "Adapter 1", "Adapter 2"}));
  EXPECT_EQ(list[3], Untouched);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Enumeration, FailingSecondDescriptionLeavesThatDeviceOut) {
  for (const char* d : {"Adapter 0", "Adapter 1", "Adapter 2"}) bus->AddAdapter(d);
  // Lets one description call pass and fails the next one, so Adapter 1 is the one lost.
  bus->Fail(Op::DeviceDescription, status::IoError, 1, 1);
  iotst::BuildDeviceList(list);
  // Adapter 2 moves up into slot 1, so a slot number is not a device index once a description has
  // failed.
  EXPECT_EQ(Written(), (std::vector<std::string>{"Adapter 0", "Adapter 2"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"GetFTDeviceDescription - General IO error..."});
}

// An empty description that was read successfully keeps its place; leaving a device out depends on
// the status, not on the text.
TEST_F(Enumeration, EmptyDescriptionTakesASlot) {
  for (const char* d : {"Adapter 0", "", "Adapter 2"}) bus->AddAdapter(d);
  iotst::BuildDeviceList(list);
  EXPECT_EQ(Written(), (std::vector<std::string>{"Adapter 0", "", "Adapter 2"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Enumeration, FailingCountLeavesTheListAsItWas) {
  bus->AddAdapter("Adapter 0");
  list[0] = "from before";
  // A leftover count of 4 would lead to description calls if the build carried on after the
  // failure; the single logged call shows that it stops.
  D2XXUnit::DeviceCount = 4;
  bus->Fail(Op::CountDevices, status::InsufficientResources);
  iotst::BuildDeviceList(list);
  EXPECT_EQ(list[0], "from before");
  EXPECT_EQ(list[1], Untouched);
  EXPECT_EQ(D2XXUnit::DeviceCount, 4);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"GetFTDeviceCount - Insufficient resources..."});
  ASSERT_EQ(bus->Calls().size(), 1u);
}

TEST_F(Enumeration, MoreDevicesThanSlotsFillEverySlotAndNoMore) {
  constexpr int Adapters = 25;
  for (int i = 0; i < Adapters; ++i) bus->AddAdapter("Adapter " + std::to_string(i));
  // One of the first twenty fails, so the twenty-first takes the last slot.
  bus->Fail(Op::DeviceDescription, status::OtherError, 1, 3);
  iotst::BuildDeviceList(list);

  // The count reports all 25 adapters, although there are fewer slots.
  EXPECT_EQ(D2XXUnit::DeviceCount, Adapters);
  std::vector<std::string> expected;
  // Indexes 0 to 20 without 3 give 20 names: slot 3 holds Adapter 4 and the last slot, 19, holds
  // Adapter 20.
  for (int i = 0; i <= 20; ++i) {
    if (i != 3) expected.push_back("Adapter " + std::to_string(i));
  }
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"GetFTDeviceDescription - Other error ..."});
}

struct DescriptionCase {
  const char* what;
  std::string adapter;
  // At most the first 63 bytes of the adapter's description: the 68-byte one is listed as 63, and
  // bytes above 0x7F are kept as they are.
  std::string listed;
};

const DescriptionCase DescriptionCases[] = {
    {"Plain", "RS485 Simulator A", "RS485 Simulator A"},
    {"SixtyThreeBytesFit", std::string(63, 'x'), std::string(63, 'x')},
    {"LongerIsClippedToTheBuffer", std::string(64, 'y') + "tail", std::string(63, 'y')},
    {"BytesPassUnchanged", "\xC0\xE4\xE0\xEF\xF2\xE5\xF0 \xB9\x31\xFF", "\xC0\xE4\xE0\xEF\xF2\xE5\xF0 \xB9\x31\xFF"},
};

class ListedDescription : public Enumeration, public testing::WithParamInterface<DescriptionCase> {};

TEST_P(ListedDescription, ReachesTheListByteForByte) {
  bus->AddAdapter(GetParam().adapter);
  iotst::BuildDeviceList(list);
  EXPECT_EQ(D2XXUnit::DeviceDescription, GetParam().listed);
  EXPECT_EQ(list[0], GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListedDescription, testing::ValuesIn(DescriptionCases),
                         [](const testing::TestParamInfo<DescriptionCase>& p) { return std::string(p.param.what); });

TEST_F(Enumeration, FailedDescriptionKeepsThePreviousOne) {
  bus->AddAdapter("Adapter 0");
  bus->AddAdapter("Adapter 1");
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(0), status::Ok);
  // Index 7 lies beyond the two adapters. The failed call must not clear the name read before it,
  // so callers need the status to know whether DeviceDescription is current.
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(7), status::DeviceNotFound);
  EXPECT_EQ(D2XXUnit::DeviceDescription, "Adapter 0");
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"GetFTDeviceDescription - Device not found..."});
}

// The index is not checked before the call: -1 converts to 0xFFFFFFFF, and the refusal comes back
// from the driver.
TEST_F(Enumeration, NegativeIndexReachesTheDriverAsItsUnsignedValue) {
  bus->AddAdapter("Adapter 0");
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(-1), status::DeviceNotFound);
  ASSERT_EQ(bus->Calls().size(), 1u);
  EXPECT_EQ(bus->Calls()[0].args, std::vector<std::uint32_t>{0xFFFFFFFF});
}

}  // namespace
