/*
 * Drives the D2XXUnit operations and the d2xx calls beneath them against a simulated bus, then
 * compares what reached the backend, what came back and which message boxes were raised. A call
 * such as WriteDevice takes its data from static D2XXUnit members, goes through d2xx and ends as
 * an entry in the call log read through bus. Since those members keep their values between calls,
 * tests preset them with markers before checking for a change. Tests of an open device start with
 * Open and then expect a log of their own calls alone, so Open has to leave that log empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/D2xx.h"
#include "tests/support/SimBusFixture.h"

namespace {

using sim::Op;
namespace status = d2xx::status;

class DeviceOperations : public SimBusFixture {};

struct OpenCase {
  // Becomes the test name suffix, so it must be unique in the table and made of characters
  // GoogleTest accepts in a name.
  const char* what;
  std::string adapter;    // description the adapter has
  std::string requested;  // description the operator chose
  // Compared with the bytes logged for the open call, which shows whether the name was shortened
  // on its way.
  std::string reachesDriver;
  // Stays empty for a name that is too long: the 60-character cases reach the driver whole while
  // this buffer holds nothing.
  std::string inOpenNameBuffer;
  d2xx::FT_STATUS expected;
};

// Defined ahead of OpenCases because objects in one source file are initialised in order of
// definition, and the table copies both strings.
const std::string Sixty(60, 'D');
const std::string FortyNine(49, 'D');

// A name that does not fit the open-name buffer goes to the driver whole, never
// cut: cut, it would name another adapter.
const OpenCase OpenCases[] = {
    {"EmptyNameNoSuchAdapter", "RS485 Adapter", "", "", "", status::DeviceNotFound},
    {"EmptyNameMatchesEmptyDescription", "", "", "", "", status::Ok},
    {"SixtyCharactersNeverOpenTheAdapterNamedByTheFirst49", FortyNine, Sixty, Sixty, "", status::DeviceNotFound},
    {"SixtyCharactersOpenTheAdapterOfThatName", Sixty, Sixty, Sixty, "", status::Ok},
    {"FortyNineCharacters", FortyNine, FortyNine, FortyNine, FortyNine, status::Ok},
    {"ExactName", "RS485 Adapter", "RS485 Adapter", "RS485 Adapter", "RS485 Adapter", status::Ok},
    {"CaseMatters", "RS485 Adapter", "rs485 adapter", "rs485 adapter", "rs485 adapter", status::DeviceNotFound},
};

class OpenByDescription : public SimBusFixture, public testing::WithParamInterface<OpenCase> {};

// The 60-character request against the 49-character adapter is the telling case. Its first 49
// characters equal that adapter's description, so a cut name would return Ok where DeviceNotFound
// is expected.
TEST_P(OpenByDescription, OpenCallGetsTheWholeNulTerminatedName) {
  const OpenCase& c = GetParam();
  bus->AddAdapter(c.adapter, {1});
  const d2xx::FT_STATUS st = D2XXUnit::Open_USB_Device_By_Device_Description(c.requested);

  EXPECT_EQ(st, c.expected);
  // Stops here when no call was logged, as the next lines index the first entry.
  ASSERT_EQ(bus->Calls().size(), 1u);
  EXPECT_EQ(bus->Calls()[0].op, Op::OpenByDescription);
  EXPECT_EQ(bus->Calls()[0].bytes, c.reachesDriver);
  EXPECT_EQ(std::string(D2XXUnit::OpenNameBuffer.data()), c.inOpenNameBuffer);
  // The adapter must be open exactly when the expected status is Ok, so a failed open may not
  // leave it held.
  EXPECT_EQ(bus->IsOpen(0), c.expected == status::Ok);
  if (c.expected == status::Ok) {
    EXPECT_NE(D2XXUnit::DeviceHandle, nullptr);
    EXPECT_TRUE(boxes.empty());
  } else {
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Open_USB_Device_By_Device_Description - Device not found..."});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenByDescription, testing::ValuesIn(OpenCases),
                         [](const testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.what); });

// The steps build on each other: the refusals near the end prove something only because a longer
// or different name was loaded just before them.
TEST_F(DeviceOperations, LoadOpenNameTakesOnlyANameThatFitsWhole) {
  // With no NUL anywhere in the buffer, a terminator found afterwards must have been written by
  // LoadOpenName.
  D2XXUnit::OpenNameBuffer.fill('x');
  EXPECT_TRUE(D2XXUnit::LoadOpenName(""));
  EXPECT_EQ(D2XXUnit::OpenNameBuffer[0], '\0');
  EXPECT_TRUE(D2XXUnit::LoadOpenName(FortyNine));
  EXPECT_EQ(std::string(D2XXUnit::OpenNameBuffer.data()), FortyNine);
  // 49 characters occupy indexes 0 to 48, which puts the terminator at index 49.
  EXPECT_EQ(D2XXUnit::OpenNameBuffer[49], '\0');
  // Too long, or holding a NUL: nothing of it is kept, so no cut name is ever used.
  EXPECT_FALSE(D2XXUnit::LoadOpenName(Sixty));
  // The buffer held 49 characters a moment ago, so an empty string here means the refusal cleared
  // it and did not just leave it alone.
  EXPECT_EQ(D2XXUnit::OpenNameBuffer[0], '\0');
  // The explicit length 3 keeps the NUL and the B; built from the literal alone, the string would
  // end after A.
  EXPECT_FALSE(D2XXUnit::LoadOpenName(std::string("A\0B", 3)));
  EXPECT_EQ(D2XXUnit::OpenNameBuffer[0], '\0');
}

// Settings, frame lists and typed text all reach the open as a string: a NUL
// in it is refused there, before any NUL-terminated copy could drop the rest.
TEST_F(DeviceOperations, NameWithANulByteIsRefusedBeforeAnyCopy) {
  // These two adapters carry the names that some of the entries below would shrink to if copied up
  // to their first NUL. Such a copy would open one of them and fail the checks after the loop.
  bus->AddAdapter("/dev/pts/0", {1});
  bus->AddAdapter("A", {1});
  // Lengths are given so that the NUL bytes count: the first entry is 10 characters, one NUL and 9
  // more, 20 in all. The last entry is both too long for the buffer and holds a NUL, so the rule
  // that passes long names on whole must not let it through.
  const std::string names[] = {
      std::string("/dev/pts/0\0/not/this", 20),
      std::string("A\0", 2),
      std::string("\0A", 2),
      std::string(1, '\0'),
      Sixty + std::string(1, '\0') + "tail",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    // A recorder made anew in each pass lets the box count be checked as exactly one per name.
    testsupport::BoxRecorder own;
    // Buffer and handle are reset in each pass, so the checks below can't be met by what the
    // previous name left behind.
    D2XXUnit::OpenNameBuffer.fill('x');
    D2XXUnit::DeviceHandle = nullptr;
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(name), status::DeviceNotFound);
    EXPECT_TRUE(bus->Calls().empty()) << "the name reached the driver";
    EXPECT_EQ(D2XXUnit::OpenNameBuffer[0], '\0');
    EXPECT_EQ(D2XXUnit::DeviceHandle, nullptr);
    ASSERT_EQ(own.Boxes().size(), 1u);
    EXPECT_EQ(own.Boxes()[0].text, "Open_USB_Device_By_Device_Description - Device not found...");
    EXPECT_NE(own.Boxes()[0].detail.find("NUL"), std::string::npos) << own.Boxes()[0].detail;
    // The detail must show the NUL as the four visible characters \x00, since a raw NUL could end
    // the text early.
    EXPECT_NE(own.Boxes()[0].detail.find("\\x00"), std::string::npos) << own.Boxes()[0].detail;
  }
  EXPECT_FALSE(bus->IsOpen(0));
  EXPECT_FALSE(bus->IsOpen(1));
}

// Runs the operations once in sequence and compares the complete log, so a missing, extra,
// reordered or altered call fails the test.
TEST_F(DeviceOperations, EachOperationPassesItsArguments) {
  bus->AddAdapter("A", {});
  Open("A");
  // Ten different bytes, 0xA0 to 0xA9, make a shifted or swapped byte visible in the logged write.
  for (std::size_t i = 0; i < 10; ++i) D2XXUnit::OutBuffer[i] = static_cast<std::uint8_t>(0xA0 + i);
  D2XXUnit::WordLength = 8;
  D2XXUnit::StopBits = 2;
  D2XXUnit::Parity = 0;

  D2XXUnit::SetDeviceDivisor(12);
  D2XXUnit::SetDeviceDataCharacteristics();
  D2XXUnit::SetDeviceBreakOn();
  D2XXUnit::SetDeviceBreakOff();
  EXPECT_EQ(D2XXUnit::WriteDevice(10), 10u);
  D2XXUnit::GetDeviceQueueStatus();
  // Nothing was injected, so a read of 3 returns 0 bytes. That still counts as Ok in the log and
  // raises no box.
  EXPECT_EQ(D2XXUnit::ReadDevice(3), 0u);
  d2xx::UCHAR timer = 0;
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(D2XXUnit::DeviceHandle, &timer), status::Ok);
  EXPECT_EQ(timer, sim::SimBackend::LatencyTimerMs);
  D2XXUnit::CloseDevice();

  // An entry lists the operation, the adapter index, the numeric arguments, the bytes carried and
  // the status. The write therefore has its length 10 as an argument and its data in the byte
  // string.
  const std::vector<sim::Call> expected = {
      {Op::SetDivisor, 0, {12}, "", status::Ok},
      {Op::SetDataCharacteristics, 0, {8, 2, 0}, "", status::Ok},
      {Op::SetBreakOn, 0, {}, "", status::Ok},
      {Op::SetBreakOff, 0, {}, "", status::Ok},
      {Op::Write, 0, {10}, "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9", status::Ok},
      {Op::GetQueueStatus, 0, {}, "", status::Ok},
      {Op::Read, 0, {3}, "", status::Ok},
      {Op::GetLatencyTimer, 0, {}, "", status::Ok},
      {Op::Close, 0, {}, "", status::Ok},
  };
  EXPECT_EQ(bus->Calls(), expected);
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(bus->IsOpen(0));
}

// CloseDevice does not reset DeviceHandle, so a handle that isn't null is no sign of an open
// device. Callers find out from the status of the next call.
TEST_F(DeviceOperations, CloseLeavesTheHandleAsItWas) {
  bus->AddAdapter("A", {});
  Open("A");
  const d2xx::FT_HANDLE opened = D2XXUnit::DeviceHandle;
  EXPECT_EQ(D2XXUnit::CloseDevice(), status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceHandle, opened);
  // The stale handle is refused from now on.
  EXPECT_EQ(D2XXUnit::CloseDevice(), status::InvalidHandle);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"FT_Close - Invalid handle..."});
}

// A length of zero is not short-circuited: the driver gets the call, yet the waiting byte stays
// queued and the buffer is not written.
TEST_F(DeviceOperations, ReadOfZeroStillCallsTheDriver) {
  bus->AddAdapter("A", {});
  Open("A");
  const std::uint8_t waiting[] = {0x55};
  bus->AdapterBus(0).Inject(waiting, now);
  // Differs from the waiting 0x55, so a byte copied by mistake would show.
  D2XXUnit::InBuffer[0] = 0xEE;

  EXPECT_EQ(D2XXUnit::ReadDevice(0), 0u);
  ASSERT_EQ(bus->Calls().size(), 1u);
  EXPECT_EQ(bus->Calls()[0].op, Op::Read);
  EXPECT_EQ(bus->Calls()[0].args, std::vector<std::uint32_t>{0});
  EXPECT_EQ(D2XXUnit::InBuffer[0], 0xEE);
  EXPECT_EQ(bus->AdapterBus(0).Pending(), 1u);
}

// A request is limited to BufferSize, and bytes beyond it stay queued for the next read. With
// 70000 waiting, the first read returns BufferSize bytes and the second returns 70000 minus
// BufferSize.
TEST_F(DeviceOperations, ReadLargerThanTheBufferStopsAtItsEndAndLeavesTheRest) {
  constexpr std::size_t Waiting = 70000;
  bus->AddAdapter("A", {});
  Open("A");
  std::vector<std::uint8_t> stream(Waiting);
  // Adding i / 256 makes neighbouring blocks of 256 bytes differ: index 0 gives 0, while index 256
  // gives 1792 + 1, which is 1 as a byte. Data displaced by one block would not compare equal.
  for (std::size_t i = 0; i < Waiting; ++i) stream[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  bus->AdapterBus(0).Inject(stream, now);

  D2XXUnit::GetDeviceQueueStatus();
  ASSERT_EQ(D2XXUnit::RxQueueCount, Waiting);
  EXPECT_EQ(D2XXUnit::ReadDevice(D2XXUnit::RxQueueCount), D2XXUnit::BufferSize);
  // The logged argument is the limited length, so the limit is applied before the driver is
  // called.
  EXPECT_EQ(bus->Calls().back().args, std::vector<std::uint32_t>{D2XXUnit::BufferSize});
  EXPECT_TRUE(std::equal(D2XXUnit::InBuffer.begin(), D2XXUnit::InBuffer.end(), stream.begin()));

  D2XXUnit::GetDeviceQueueStatus();
  EXPECT_EQ(D2XXUnit::RxQueueCount, Waiting - D2XXUnit::BufferSize);
  // The request exceeds both the buffer and the queue; the result is the smaller amount that was
  // left.
  EXPECT_EQ(D2XXUnit::ReadDevice(0xFFFFFFFF), Waiting - D2XXUnit::BufferSize);
  EXPECT_TRUE(std::equal(stream.begin() + D2XXUnit::BufferSize, stream.end(), D2XXUnit::InBuffer.begin()));
  EXPECT_TRUE(boxes.empty());
}

// The length is cut to BufferSize before the driver sees it, so a write can't run past the end of
// OutBuffer.
TEST_F(DeviceOperations, WriteLargerThanTheBufferSendsTheBufferOnly) {
  bus->AddAdapter("A", {});
  Open("A");
  EXPECT_EQ(D2XXUnit::WriteDevice(0xFFFFFFFF), D2XXUnit::BufferSize);
  EXPECT_EQ(bus->Calls().back().args, std::vector<std::uint32_t>{D2XXUnit::BufferSize});
}

// Handles the layer must refuse without reaching the backend or any out-value.
enum class BadHandle { Null, NeverIssued, Closed, FromAnEarlierBackend };

// Supplies one refused handle per BadHandle value, so the same series of calls runs against each
// kind.
class RefusedHandle : public SimBusFixture, public testing::WithParamInterface<BadHandle> {
 protected:
  // Needs an adapter named A on the current bus, as two of the cases open it. The last case also
  // replaces the backend and points bus at the new one, so callers must read bus again afterwards.
  d2xx::FT_HANDLE Make() {
    switch (GetParam()) {
      case BadHandle::Null: return nullptr;
      case BadHandle::NeverIssued: return reinterpret_cast<d2xx::FT_HANDLE>(std::uintptr_t{0x5A5A});
      case BadHandle::Closed: {
        Open("A");
        const d2xx::FT_HANDLE h = D2XXUnit::DeviceHandle;
        EXPECT_EQ(d2xx::FT_Close(h), status::Ok);
        return h;
      }
      case BadHandle::FromAnEarlierBackend: {
        Open("A");
        const d2xx::FT_HANDLE h = D2XXUnit::DeviceHandle;
        auto replacement = std::make_unique<sim::SimBackend>([this] { return now; });
        replacement->AddAdapter("A", {1});
        // Taken before the move below, which leaves replacement empty. The discarded result of
        // InstallBackend owns the earlier backend, so the old pointer must not be used after that.
        bus = replacement.get();
        d2xx::InstallBackend(std::move(replacement));
        // Opening the same name again means a live handle exists while the old one is tried; the
        // old one must not be taken for it.
        Open("A");
        return h;
      }
    }
    return nullptr;
  }
};

TEST_P(RefusedHandle, GivesInvalidHandleAndTouchesNothing) {
  bus->AddAdapter("A", {1});
  const d2xx::FT_HANDLE h = Make();
  // Making the handle may have logged calls, such as the close in the Closed case. Clearing them
  // ties the final check to the calls below.
  bus->ClearCalls();
  std::uint8_t data[4] = {9, 9, 9, 9};
  // The marker 77 must survive the refused calls, which shows that out-values are not even zeroed.
  d2xx::DWORD count = 77;

  EXPECT_EQ(d2xx::FT_SetDivisor(h, 12), status::InvalidHandle);
  EXPECT_EQ(d2xx::FT_SetDataCharacteristics(h, 8, 2, 0), status::InvalidHandle);
  EXPECT_EQ(d2xx::FT_SetBreakOn(h), status::InvalidHandle);
  EXPECT_EQ(d2xx::FT_SetBreakOff(h), status::InvalidHandle);
  EXPECT_EQ(d2xx::FT_Write(h, data, 4, &count), status::InvalidHandle);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(d2xx::FT_GetQueueStatus(h, &count), status::InvalidHandle);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(d2xx::FT_Read(h, data, 4, &count), status::InvalidHandle);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(data[0], 9);
  d2xx::UCHAR timer = 77;
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(h, &timer), status::InvalidHandle);
  // Both arguments are bad here, and InvalidHandle wins: the handle is checked before the pointer.
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(h, nullptr), status::InvalidHandle);
  EXPECT_EQ(timer, 77);
  const d2xx::Result closed = d2xx::FT_Close(h);
  EXPECT_EQ(closed, status::InvalidHandle);
  EXPECT_EQ(closed.detail, "");

  EXPECT_TRUE(bus->Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedHandle,
                         testing::Values(BadHandle::Null, BadHandle::NeverIssued, BadHandle::Closed,
                                         BadHandle::FromAnEarlierBackend));

// Flags are matched as whole values. 0xFFFFFFFF contains any bit a mask could look for and is
// refused all the same, so a test of single bits would not do.
TEST_F(DeviceOperations, UnknownFlagsAreAnInvalidParameter) {
  bus->AddAdapter("A", {1});
  d2xx::DWORD count = 77;
  char description[d2xx::DescriptionBufferSize] = "untouched";
  // 0x40000001 (by index, its serial number) is a listing of its own.
  for (const d2xx::DWORD flags : {0u, 1u, 2u, 4u, 0x40000000u, 0x40000004u, 0x80000002u, 0xC0000002u,
                                  0xFFFFFFFFu}) {
    EXPECT_EQ(d2xx::FT_ListDevices(&count, description, flags), status::InvalidParameter) << std::hex << flags;
  }
  EXPECT_EQ(count, 77u);
  EXPECT_STREQ(description, "untouched");

  char name[] = "A";
  d2xx::FT_HANDLE h = nullptr;
  for (const d2xx::DWORD flags : {0u, 1u, 4u, 0x40000002u, 0x80000000u}) {
    EXPECT_EQ(d2xx::FT_OpenEx(name, flags, &h), status::InvalidParameter) << std::hex << flags;
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(bus->Calls().empty());
  EXPECT_FALSE(bus->IsOpen(0));
}

// The handle is a live one because a bad handle would be refused first and hide the pointer
// checks. Null data is tried with length 4, which says nothing about length zero.
TEST_F(DeviceOperations, MissingOutArgumentsAreAnInvalidParameter) {
  bus->AddAdapter("A", {1});
  Open("A");
  const d2xx::FT_HANDLE h = D2XXUnit::DeviceHandle;
  std::uint8_t data[4] = {};
  d2xx::DWORD count = 0;
  EXPECT_EQ(d2xx::FT_ListDevices(nullptr, nullptr, d2xx::ListNumberOnly), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_ListDevices(nullptr, nullptr, d2xx::ListByIndexDescription), status::InvalidParameter);
  char name[] = "A";
  d2xx::FT_HANDLE other = nullptr;
  EXPECT_EQ(d2xx::FT_OpenEx(nullptr, d2xx::OpenByDescription, &other), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, nullptr), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_Write(h, data, 4, nullptr), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_Write(h, nullptr, 4, &count), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_GetQueueStatus(h, nullptr), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_Read(h, data, 4, nullptr), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_Read(h, nullptr, 4, &count), status::InvalidParameter);
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(h, nullptr), status::InvalidParameter);
  EXPECT_TRUE(bus->Calls().empty());
}

// The first five sets vary the combination 8/2/0, accepted elsewhere in these tests, in one field
// at a time, so word length, stop bits and parity are each shown to be checked.
TEST_F(DeviceOperations, UnknownLineCodesAreAnInvalidParameterThatNoBackendSees) {
  bus->AddAdapter("A", {1});
  Open("A");
  const d2xx::FT_HANDLE h = D2XXUnit::DeviceHandle;
  struct Codes {
    d2xx::UCHAR word, stop, parity;
  };
  for (const Codes c : {Codes{6, 2, 0}, Codes{9, 2, 0}, Codes{8, 1, 0}, Codes{8, 3, 0}, Codes{8, 2, 5},
                        Codes{0, 0, 0}, Codes{255, 255, 255}}) {
    // The casts print the codes as numbers; as unsigned chars they would be printed as characters.
    SCOPED_TRACE(testing::Message() << int(c.word) << "/" << int(c.stop) << "/" << int(c.parity));
    EXPECT_EQ(d2xx::FT_SetDataCharacteristics(h, c.word, c.stop, c.parity), status::InvalidParameter);
  }
  EXPECT_TRUE(bus->Calls().empty());
  // A stale handle is still the first thing refused.
  EXPECT_EQ(d2xx::FT_SetDataCharacteristics(nullptr, 6, 2, 0), status::InvalidHandle);
}

TEST_F(DeviceOperations, DeviceStillOpenWhenTheBackendIsReplacedIsClosedAndItsHandleRefused) {
  bus->AddAdapter("A", {1});
  Open("A");
  ASSERT_TRUE(bus->IsOpen(0));
  // The old backend comes back to the caller, so what happened to its adapter shows.
  std::unique_ptr<d2xx::Backend> previous = d2xx::InstallBackend(std::make_unique<sim::SimBackend>());
  // Ownership has passed to previous, so bus stays usable just as long as previous lives.
  ASSERT_EQ(previous.get(), bus);
  EXPECT_FALSE(bus->IsOpen(0));
  EXPECT_EQ(d2xx::FT_SetBreakOn(D2XXUnit::DeviceHandle), status::InvalidHandle);
}

// The backend's failure text must appear in the box of the failing call and not carry over to a
// later one, even though SetFailureDetail is never undone here.
TEST_F(DeviceOperations, FailureReasonReachesTheBoxAndStaysWithItsCall) {
  bus->AddAdapter("A", {1});
  bus->SetFailureDetail("Permission denied");
  // The final 1 limits the failure to one call, which is why the second open below succeeds.
  bus->Fail(Op::OpenByDescription, status::DeviceNotOpened, 1);
  D2XXUnit::Open_USB_Device_By_Device_Description("A");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Open_USB_Device_By_Device_Description - Device not opened...");
  EXPECT_EQ(boxes[0].detail, "Permission denied");
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("A"), status::Ok);
  EXPECT_EQ(boxes.size(), 1u);
  // A refusal by the layer itself has no reason to give.
  D2XXUnit::CloseDevice();
  // The first close succeeds silently; this one meets the stale handle and adds the second box.
  D2XXUnit::CloseDevice();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].detail, "");
}

}  // namespace
