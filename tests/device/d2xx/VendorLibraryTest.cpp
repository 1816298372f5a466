// The vendor-library backend against a fake D2XX library built by the tests:
// the exact calls and arguments that reach the library, its statuses passed
// back, and the refusal of a missing or incomplete library.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "device/iotst.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Frames.h"
#include "tests/support/ProcessUsage.h"
#include "ui/SendCommand.h"

namespace {

using testsupport::BoxRecorder;
using Calls = std::vector<std::string>;

const std::string FakeLibrary = FAKE_FTD2XX;
// The two cut-down libraries have opposite outcomes: without FT_Close the load is refused, while
// without FT_GetLatencyTimer it succeeds and that query alone answers NotSupported.
const std::string LibraryWithoutClose = FAKE_FTD2XX_WITHOUT_CLOSE;
const std::string LibraryWithoutLatencyTimer = FAKE_FTD2XX_WITHOUT_LATENCY_TIMER;

// Puts the backend between the program's device calls and a fake with two adapters. A case drives
// D2XXUnit, ui or d2xx functions and then checks fake_.Calls(), the fake's log of what reached the
// library.
class VendorLibrary : public ::testing::Test {
 protected:
  // The order of adding sets the list index: "USB-RS485 A" is 0 and "USB-RS485 B" is 1. Cases that
  // name an adapter by index rely on it.
  void SetUp() override {
    fake_.AddAdapter("USB-RS485 A");
    fake_.AddAdapter("USB-RS485 B");
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FakeLibrary);
    ASSERT_TRUE(loaded.Ok()) << loaded.Failure();
    EXPECT_EQ(loaded.Detail(), "");
    // The backend is moved out of the result, so loaded has nothing left to install after this
    // line.
    d2xx::InstallBackend(std::move(*loaded));
  }
  // Removing the backend also closes devices a case left open, for instance after a failed ASSERT.
  // It runs before fake_ is destroyed, so those closes still find the fake.
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  // Built on the same path that SetUp loads, so the answers queued and the statuses scripted here
  // are the ones the backend meets.
  testsupport::FakeFtd2xx fake_{FakeLibrary};
  BoxRecorder quiet_;  // boxes a case does not look at
};

// The first argument of FT_ListDevices has two uses: for the count it is a pointer to write to,
// for a description it is the index itself, not a pointer to one. The log tells the two apart as
// "&count" and "1".
TEST_F(VendorLibrary, ListingPassesTheCountPointerAndTheIndexItself) {
  BoxRecorder boxes;
  ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceCount, 2);
  ASSERT_EQ(D2XXUnit::GetFTDeviceDescription(1), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceDescription, "USB-RS485 B");
  // With two adapters, index 2 is one past the last. It is not checked against the count
  // beforehand: the call goes to the library, and the library's status comes back.
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(2), d2xx::status::DeviceNotFound);
  EXPECT_EQ(fake_.Calls(), (Calls{"FT_ListDevices(&count, NULL, 0x80000000)", "FT_ListDevices(1, buffer, 0x40000002)",
                                  "FT_ListDevices(2, buffer, 0x40000002)"}));
  // The two successful queries show no box; the one text here belongs to the failed lookup of
  // index 2.
  EXPECT_EQ(boxes.Texts(), Calls{"GetFTDeviceDescription - Device not found..."});
}

TEST_F(VendorLibrary, ExchangeMakesExactlyTheLibraryCalls) {
  const auto request = testsupport::PutRequest(9, 1, 4, 2, 0x0102, {0xAA, 0xBB});
  const auto answer = testsupport::DeviceAnswer(9, request);
  // Queued before the exchange starts, because ExchangeFrame runs from open to close in one call
  // and leaves no point at which to add it.
  fake_.QueueAnswer(answer);
  BoxRecorder boxes;
  ui::SelectedDevice = "USB-RS485 B";

  ui::ExchangeFrame();

  const std::string n = std::to_string(request.size());
  const std::string m = std::to_string(answer.size());
  // The whole log is compared, so an extra, missing or reordered call fails the case. The queue is
  // purged before the line is set up, and the break goes on and off before the write. The first
  // queue query is the wait finding the answer; the second is the read sizing itself, which is why
  // FT_Read asks for exactly the answer's length.
  EXPECT_EQ(fake_.Calls(), (Calls{
                               "FT_OpenEx(\"USB-RS485 B\\0\", 2, &handle)",
                               "FT_Purge(H1, 1)",
                               "FT_SetDivisor(H1, 12)",
                               "FT_SetDataCharacteristics(H1, 8, 2, 0)",
                               "FT_SetBreakOn(H1)",
                               "FT_SetBreakOff(H1)",
                               "FT_Write(H1, buffer, " + n + ", &written)",
                               "FT_GetQueueStatus(H1, &count)",
                               // The read asks for what waits, never more: the
                               // library's read would wait for the rest.
                               "FT_GetQueueStatus(H1, &count)",
                               "FT_Read(H1, buffer, " + m + ", &read)",
                               "FT_Close(H1)",
                           }));
  EXPECT_EQ(fake_.Written(), request);
  EXPECT_EQ(testsupport::InBufferBytes(answer.size()), answer);
  EXPECT_EQ(boxes.Texts(), Calls{});
  // ExchangeFrame opens and closes the device itself, so nothing may stay open once it returns.
  EXPECT_EQ(fake_.OpenCount(), 0u);
}

TEST_F(VendorLibrary, TheLibrarysHandleStaysInsideTheBackend) {
  // Opening through D2XXUnit leaves the program's handle in the static DeviceHandle, which the
  // later calls use without being given it.
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  // The fake's handles live in a block of its own; the program's is another.
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(D2XXUnit::DeviceHandle), 0x5A000u);
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  // The second close is answered by the program's own handle check. The library would otherwise be
  // handed a handle it has already closed, and the log would hold four calls instead of three.
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::InvalidHandle);
  EXPECT_EQ(fake_.Calls().back(), "FT_Close(H1)");
  EXPECT_EQ(fake_.Calls().size(), 3u) << "a stale handle reached the library";  // open, purge, close
}

// The library describes an adapter in at most 63 bytes: a longer name can
// name none of them and is refused before the library sees it; a name that
// fits goes whole, never cut to another adapter's description.
TEST_F(VendorLibrary, LongNameReachesTheLibraryWholeOrNotAtAll) {
  // An adapter whose name is what remains of the x-names below if they were cut at 49 bytes. A cut
  // would therefore open it and show up as an open device, not just as a different status.
  const std::string fortyNine(49, 'x');
  fake_.AddAdapter(fortyNine);
  struct Case {
    std::string name;
    bool reachesLibrary;
  };
  // The limit is tested from both sides: 63 bytes still go to the library, 64 do not. The mixed
  // name is 49 + 15 = 64 bytes, so it too is one byte over, although its first 49 bytes match a
  // real adapter.
  const Case cases[] = {
      {std::string(60, 'x'), true},
      {std::string(63, 'x'), true},
      {std::string(64, 'x'), false},
      {fortyNine + "-the-one-I-mean", false},
      {std::string(220, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    // The fake's log keeps growing over the loop, so each round remembers where it began and
    // compares the tail alone.
    const std::size_t before = fake_.Calls().size();
    BoxRecorder boxes;
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(c.name), d2xx::status::DeviceNotFound);
    EXPECT_EQ(fake_.OpenCount(), 0u) << "the adapter named by the name's first 49 bytes was opened";
    // An ASSERT, because Boxes()[0] is read further down and would be out of range without a box.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The box text is the same whether the library or the backend refused the name; the refusal
    // before the library is told apart by "too long" in the box's detail.
    EXPECT_EQ(boxes.Texts(), Calls{"Open_USB_Device_By_Device_Description - Device not found..."});
    const Calls all = fake_.Calls();
    const Calls made(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.reachesLibrary) {
      // The logged "\0" shows that the name arrived with its terminator right after the last byte,
      // so it was neither cut nor run on.
      EXPECT_EQ(made, Calls{"FT_OpenEx(\"" + c.name + "\\0\", 2, &handle)"});
    } else {
      EXPECT_EQ(made, Calls{});
      EXPECT_NE(boxes.Boxes()[0].detail.find("too long"), std::string::npos) << boxes.Boxes()[0].detail;
    }
  }
}

TEST_F(VendorLibrary, NameWithANulByteNeverReachesTheLibrary) {
  BoxRecorder boxes;
  // The length is given because a string built from the literal alone would stop at the NUL: 11
  // bytes of name, the NUL and "B" make 13. Passed on as a C string, it would read as "USB-RS485
  // A" and open the wrong adapter.
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(std::string("USB-RS485 A\0B", 13)),
            d2xx::status::DeviceNotFound);
  EXPECT_EQ(fake_.Calls(), Calls{});
  EXPECT_EQ(fake_.OpenCount(), 0u);
  // Handed to the backend directly, it is refused there as well.
  std::unique_ptr<d2xx::OpenDevice> device;
  // This call goes round D2XXUnit, so the backend's own check has to refuse the name and leave the
  // device pointer null.
  EXPECT_EQ(d2xx::InstalledBackend()->OpenByDescription(std::string("USB-RS485 A\0B", 13), device).status,
            d2xx::status::DeviceNotFound);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(fake_.Calls(), Calls{});
}

// The library's own event would need its header's types; the wait looks at
// its queue every few hundred microseconds instead, asleep in between.
TEST_F(VendorLibrary, WaitForReceiveLooksAtTheQueueAsleepUntilBytesOrTheDeadline) {
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  const std::size_t before = fake_.Calls().size();
  const auto start = std::chrono::steady_clock::now();
  // CPU time is taken beside wall time to tell sleeping from spinning: a loop that polled without
  // sleeping would use about as much CPU as wall time and break the limit of one half below.
  const auto cpuStart = testsupport::ProcessCpuTime();
  // A deadline that passes without bytes is not a failure: the status is Ok and the count is 0, so
  // a caller must look at RxQueueCount to tell a timeout from an arrival.
  EXPECT_EQ(D2XXUnit::WaitDeviceQueueStatus(start + std::chrono::milliseconds(40)), d2xx::status::Ok);
  const auto wall = std::chrono::steady_clock::now() - start;
  const auto cpu = testsupport::ProcessCpuTime() - cpuStart;
  EXPECT_EQ(D2XXUnit::RxQueueCount, 0u);
  EXPECT_GE(wall, std::chrono::milliseconds(40));
  EXPECT_LT(cpu, std::chrono::duration_cast<std::chrono::microseconds>(wall) / 2);
  const Calls all = fake_.Calls();
  // The bound in numbers: one look every 200 microseconds makes 40,000 / 200 = 200 in 40 ms;
  // doubled, plus 20 to spare, that allows 420 calls.
  EXPECT_LE(all.size() - before, 2u * 40'000 / 200 + 20) << "queue looks in a 40 ms wait";
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_EQ(all[i], "FT_GetQueueStatus(H1, &count)");

  fake_.QueueReadable({1, 2, 3});
  // The bytes already wait, so the five seconds are just an upper limit that is not meant to be
  // reached.
  EXPECT_EQ(D2XXUnit::WaitDeviceQueueStatus(std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::RxQueueCount, 3u);
  D2XXUnit::CloseDevice();
}

TEST_F(VendorLibrary, ReadLargerThanWhatWaitsReturnsWhatWaits) {
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  fake_.QueueReadable({1, 2, 3});
  // The request for 100 is cut to the 3 bytes waiting before FT_Read is called, so the read does
  // not block for the other 97.
  EXPECT_EQ(D2XXUnit::ReadDevice(100), 3u);
  EXPECT_EQ(fake_.Calls().back(), "FT_Read(H1, buffer, 3, &read)");
  // A read of nothing still reaches the library.
  EXPECT_EQ(D2XXUnit::ReadDevice(0), 0u);
  EXPECT_EQ(fake_.Calls().back(), "FT_Read(H1, buffer, 0, &read)");
  D2XXUnit::CloseDevice();
}

// Each library function made to fail: its status comes back to the operation
// and shows that operation's box.
struct ScriptedFailure {
  // Used three times: to script the failure, to decide whether a device must be open first, and as
  // the suffix of the test's name.
  const char* function;
  d2xx::FT_STATUS status;
  // Run after the failure is scripted. Its return value is dropped, since the case judges by the
  // box.
  std::function<void()> operation;
  const char* box;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScriptedFailure; without it a failing case would be printed as raw bytes.
void PrintTo(const ScriptedFailure& c, std::ostream* os) { *os << c.function << " " << c.status; }

// Keep one row per function, because the name becomes the test's suffix and GoogleTest refuses
// duplicates. The boxes for listing and opening start with the D2XXUnit operation's name, the
// others with the library function's.
const ScriptedFailure ScriptedFailures[] = {
    {"FT_ListDevices", 4, [] { D2XXUnit::GetFTDeviceCount(); }, "GetFTDeviceCount - General IO error..."},
    {"FT_OpenEx", 3, [] { D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"); },
     "Open_USB_Device_By_Device_Description - Device not opened..."},
    {"FT_SetDivisor", 7, [] { D2XXUnit::SetDeviceDivisor(12); }, "FT_SetDivisor - Invalid baud rate..."},
    {"FT_SetDataCharacteristics", 6, [] { D2XXUnit::SetDeviceDataCharacteristics(); },
     "FT_SetDataCharacteristics - Invalid parameter..."},
    {"FT_SetBreakOn", 17, [] { D2XXUnit::SetDeviceBreakOn(); }, "FT_SetBreakOn - Other error ..."},
    {"FT_SetBreakOff", 4, [] { D2XXUnit::SetDeviceBreakOff(); }, "FT_SetBreakOff - General IO error..."},
    {"FT_Write", 10, [] { D2XXUnit::WriteDevice(4); }, "FT_Write - Failed to write..."},
    {"FT_GetQueueStatus", 4, [] { D2XXUnit::GetDeviceQueueStatus(); }, "FT_GetQueueStatus - General IO error..."},
    {"FT_Read", 4, [] { D2XXUnit::ReadDevice(0); }, "FT_Read - General IO error..."},
    {"FT_Close", 5, [] { D2XXUnit::CloseDevice(); }, "FT_Close - Insufficient resources..."},
};

// WithParamInterface is used instead of TestWithParam because VendorLibrary already derives from
// Test, and a second Test base would make the class ambiguous.
class VendorLibraryFailure : public VendorLibrary, public ::testing::WithParamInterface<ScriptedFailure> {};

TEST_P(VendorLibraryFailure, ShowsTheLibrarysStatus) {
  const ScriptedFailure& c = GetParam();
  // Listing and opening work without a handle. The other functions need an open device, and it is
  // opened before the failure is scripted so that the open itself succeeds.
  if (std::string(c.function) != "FT_ListDevices" && std::string(c.function) != "FT_OpenEx") {
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  }
  // SetDeviceDataCharacteristics takes no arguments and uses these static fields. They outlive a
  // case, so they are set here and not taken from whatever ran before.
  D2XXUnit::WordLength = 8;
  D2XXUnit::StopBits = 2;
  D2XXUnit::Parity = 0;
  fake_.Script(c.function, c.status);
  BoxRecorder boxes;
  c.operation();
  EXPECT_EQ(boxes.Texts(), Calls{c.box});
  // The script is lifted so that the closing call below is not failed as well. That close is not
  // checked, as some rows have no device open by then.
  fake_.Script(c.function, 0);
  D2XXUnit::CloseDevice();
}

INSTANTIATE_TEST_SUITE_P(Functions, VendorLibraryFailure, ::testing::ValuesIn(ScriptedFailures),
                         [](const auto& param) { return std::string(param.param.function); });

// An open is two library calls, FT_OpenEx and then FT_Purge. When the second fails, the handle
// just obtained must be closed before the error returns, since the caller gets no handle to close
// it with. The box names the open, not the purge.
TEST_F(VendorLibrary, OpenWhoseQueueCannotBeClearedFailsAndLetsTheDeviceGo) {
  fake_.Script("FT_Purge", 4);
  BoxRecorder boxes;
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::IoError);
  EXPECT_EQ(boxes.Texts(), Calls{"Open_USB_Device_By_Device_Description - General IO error..."});
  EXPECT_EQ(fake_.OpenCount(), 0u);
  EXPECT_EQ(fake_.Calls().back(), "FT_Close(H1)");
}

TEST_F(VendorLibrary, DevicesStillOpenAreClosedWhenTheBackendGoes) {
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  // TearDown does the same again later, so installing no backend twice in a row has to stay
  // harmless.
  d2xx::InstallBackend(nullptr);
  EXPECT_EQ(fake_.OpenCount(), 0u);
  EXPECT_EQ(fake_.Calls().back(), "FT_Close(H1)");
}

// ---- The latency timer --------------------------------------------------------

TEST_F(VendorLibrary, LatencyTimerIsTheLibrarysAnswerForThatAdapter) {
  // Adapter 1, which is B, gets a timer of 2 while A keeps 16. With different values, an answer
  // taken from the wrong adapter is noticed.
  fake_.SetLatencyTimer(1, 2);
  char nameA[] = "USB-RS485 A";
  char nameB[] = "USB-RS485 B";
  d2xx::FT_HANDLE a = nullptr;
  d2xx::FT_HANDLE b = nullptr;
  ASSERT_EQ(d2xx::FT_OpenEx(nameA, d2xx::OpenByDescription, &a), d2xx::status::Ok);
  ASSERT_EQ(d2xx::FT_OpenEx(nameB, d2xx::OpenByDescription, &b), d2xx::status::Ok);
  d2xx::UCHAR timer = 0;
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(a, &timer), d2xx::status::Ok);
  EXPECT_EQ(timer, 16);
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(b, &timer), d2xx::status::Ok);
  EXPECT_EQ(timer, 2);
  // H2 shows that the second program handle is translated to its own library handle and not to the
  // one opened last or first by chance of a shared slot.
  EXPECT_EQ(fake_.Calls().back(), "FT_GetLatencyTimer(H2, &timer)");

  // A failure is the library's own status, and the value is left alone.
  fake_.Script("FT_GetLatencyTimer", d2xx::status::IoError);
  // 77 is neither adapter's value, so a write to the variable on failure would be seen.
  timer = 77;
  EXPECT_EQ(d2xx::FT_GetLatencyTimer(a, &timer), d2xx::status::IoError);
  EXPECT_EQ(timer, 77);
  EXPECT_EQ(d2xx::FT_Close(a), d2xx::status::Ok);
  EXPECT_EQ(d2xx::FT_Close(b), d2xx::status::Ok);
}

// A library without the query loads, makes exactly the calls the full one
// makes for a Send, and only the query itself says it is not supported.
TEST(VendorLibraryLatencyTimer, ALibraryWithoutTheQueryWorksAsTheFullOne) {
  const auto request = testsupport::PutRequest(9, 1, 4, 2, 0x0102, {0xAA});
  const auto answer = testsupport::DeviceAnswer(9, request);
  std::vector<Calls> sendCalls;
  // Both libraries go through the same steps within one test, so that their logs can be compared
  // at the end; the fixture loads just one.
  for (const std::string& path : {FakeLibrary, LibraryWithoutLatencyTimer}) {
    SCOPED_TRACE(path);
    testsupport::FakeFtd2xx fake(path);
    fake.AddAdapter("USB-RS485 A");
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(path);
    ASSERT_TRUE(loaded.Ok()) << loaded.Failure();
    d2xx::InstallBackend(std::move(*loaded));

    fake.QueueAnswer(answer);
    BoxRecorder boxes;
    ui::SelectedDevice = "USB-RS485 A";
    ui::ExchangeFrame();
    EXPECT_EQ(boxes.Texts(), Calls{});
    EXPECT_EQ(testsupport::InBufferBytes(answer.size()), answer);
    // The log is copied before the query below, so the extra open and the query, which differ
    // between the libraries, stay out of the comparison.
    sendCalls.push_back(fake.Calls());

    char name[] = "USB-RS485 A";
    d2xx::FT_HANDLE h = nullptr;
    ASSERT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, &h), d2xx::status::Ok);
    d2xx::UCHAR timer = 77;
    const d2xx::Result asked = d2xx::FT_GetLatencyTimer(h, &timer);
    const std::string& detail = asked.detail;
    EXPECT_EQ(d2xx::FT_Close(h), d2xx::status::Ok);
    // The backend goes at the end of the round, before this round's fake is destroyed and the next
    // library is loaded.
    d2xx::InstallBackend(nullptr);
    if (path == FakeLibrary) {
      EXPECT_EQ(asked, d2xx::status::Ok);
      EXPECT_EQ(timer, 16);
    } else {
      EXPECT_EQ(asked, d2xx::status::NotSupported);
      EXPECT_NE(detail.find("FT_GetLatencyTimer"), std::string::npos) << detail;
      EXPECT_EQ(timer, 77);
    }
  }
  ASSERT_EQ(sendCalls.size(), 2u);
  EXPECT_EQ(sendCalls[0], sendCalls[1]);
}

// ---- Loading ----------------------------------------------------------------

TEST(VendorLibraryLoading, RefusesWhatItCannotFullyBind) {
  struct Case {
    std::string path;
    // Words that must each occur in the error detail, so that a refusal names both the path and
    // the cause.
    std::vector<std::string> errorMentions;
  };
  // Three stages of refusal: the first two paths are turned down for not being absolute, the third
  // is absolute but cannot be loaded, and the last one loads but lacks a required function, which
  // the error names.
  const Case cases[] = {
      {"libftd2xx.so", {"libftd2xx.so", "absolute"}},
      {"./libftd2xx.so", {"./libftd2xx.so", "absolute"}},
      {"/nonexistent/libftd2xx.so", {"/nonexistent/libftd2xx.so", "could not be loaded"}},
      {LibraryWithoutClose, {LibraryWithoutClose, "FT_Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(c.path);
    EXPECT_FALSE(loaded.Ok());
    for (const std::string& word : c.errorMentions) EXPECT_NE(loaded.Detail().find(word), std::string::npos) << loaded.Detail();
  }
}

TEST(VendorLibraryLoading, NeverTakesTheLibraryFromTheWorkingDirectory) {
  {
    const d2xx::VendorLoadResult system = d2xx::LoadVendorLibrary("");
    // If the normal search finds a library on the machine, the load below could succeed for that
    // reason and would say nothing about the working directory. The block drops this result before
    // the next load.
    if (system.Ok()) GTEST_SKIP() << "a D2XX library is installed on this machine";
  }
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed for the one load and put
  // back before anything is checked.
  std::filesystem::current_path(std::filesystem::path(FakeLibrary).parent_path());
  const d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary("");
  std::filesystem::current_path(previous);
  EXPECT_FALSE(loaded.Ok());
  EXPECT_NE(loaded.Detail().find(d2xx::VendorLibraryFileName()), std::string::npos) << loaded.Detail();
}

// The loader reads LD_LIBRARY_PATH when a process starts, so each case runs
// the probe in a process of its own.
TEST(VendorLibraryLoading, OnlyAbsoluteEntriesOfTheLibraryPathCount) {
  using namespace std::chrono_literals;
  {
    const d2xx::VendorLoadResult system = d2xx::LoadVendorLibrary("");
    if (system.Ok()) GTEST_SKIP() << "a D2XX library is installed on this machine";
  }
  const std::filesystem::path library(FakeLibrary);
  const std::string folder = library.parent_path().string();
  const std::string above = library.parent_path().parent_path().string();
  struct Case {
    std::string libraryPath;
    std::string workingDirectory;
    std::string loaded;  // empty: nothing is loaded
  };
  // To the loader, an empty entry in LD_LIBRARY_PATH means the working directory, so the first
  // cases start the child in the library's own folder, where such a search would find it. The
  // fifth names that folder relative to its parent. The last two show that an absolute entry works
  // from elsewhere, also after an entry that does not exist.
  const Case cases[] = {
      {":", folder, ""},
      {"", folder, ""},
      {".", folder, ""},
      {"./::", folder, ""},
      {library.parent_path().filename().string(), above, ""},
      {folder, above, FakeLibrary},
      {"/nonexistent:" + folder, "/", FakeLibrary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("LD_LIBRARY_PATH=" + c.libraryPath + " in " + c.workingDirectory);
    // A copy of this process's environment with one variable replaced; the test process itself
    // keeps its own value.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QString::fromStdString(c.libraryPath));
    const testsupport::ChildRun run = testsupport::RunChild({VENDOR_LOAD_PROBE, c.workingDirectory}, 5s, environment);
    ASSERT_TRUE(run.finished) << run.output;
    if (c.loaded.empty()) {
      // Nothing loaded means that the probe printed no "loaded" value at all, which is different
      // from an empty one.
      EXPECT_EQ(testsupport::OutputValue(run.output, "loaded"), std::nullopt) << run.output;
      EXPECT_NE(testsupport::OutputValue(run.output, "error").value_or("").find(d2xx::VendorLibraryFileName()),
                std::string::npos)
          << run.output;
    } else {
      EXPECT_EQ(testsupport::OutputValue(run.output, "loaded"), c.loaded) << run.output;
    }
  }
}

// ---- A library that faults --------------------------------------------------

// How a child ended: by which signal (0 for none), and what it wrote.
struct Ending {
  // At most one of signal and exitCode is set from the child's status. An Ending with 0 and -1
  // means that the child could not be started or waited for.
  int signal = 0;
  int exitCode = -1;
  std::string output;
  std::string errors;
};

// A file that cannot be opened gives an empty string, so an empty result does not prove that the
// file exists.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the probe with `fault` in the fake's variable; its output goes to files
// in `folder`, read back once it ended.
Ending RunFaultProbe(const std::string& folder, const std::string& where, const std::string& fault) {
  const std::string out = folder + "/out", err = folder + "/err", records = folder + "/records";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    // rfind with position 0 tests for a prefix. An inherited setting of the variable is left out,
    // so the child does not get two entries with the same name.
    if (std::string(*e).rfind("FAKE_FTD2XX_FAULT=", 0) != 0) environment.emplace_back(*e);
  }
  environment.push_back("FAKE_FTD2XX_FAULT=" + fault);
  std::vector<char*> envp;
  // Pointers are taken after the last push_back to environment, because growing the vector would
  // move the strings and leave these dangling. Both vectors must live until the spawn.
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = VENDOR_FAULT_PROBE, library = FakeLibrary, recordsArg = records, whereArg = where;
  char* argv[] = {program.data(), library.data(), recordsArg.data(), whereArg.data(), nullptr};
  pid_t child = 0;
  Ending ending;
  const int spawned = posix_spawn(&child, program.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  // posix_spawn returns an error number and not -1, so anything but 0 means that there is no child
  // to wait for.
  if (spawned != 0) return ending;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ending;
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
  // Read after waitpid, when the child can write no more.
  ending.output = FileText(out);
  ending.errors = FileText(err);
  return ending;
}

struct FatalSignal {
  int signal;
  const char* name;
};

void PrintTo(const FatalSignal& s, std::ostream* os) { *os << s.name; }

class LibraryFault : public ::testing::TestWithParam<FatalSignal> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array, and it holds
    // the folder's real name afterwards.
    char pattern[] = "/tmp/rs485-fault-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_P(LibraryFault, InTheOpenIsNamedAndEndsTheProgramByItsSignal) {
  const FatalSignal& c = GetParam();
  // The fault is written as function and signal, for example "FT_OpenEx:SIGSEGV".
  const Ending ending = RunFaultProbe(folder_, "open", std::string("FT_OpenEx:") + c.name);

  // The program must die of the original signal, so that its parent sees the true cause; an
  // ordinary exit would leave signal at 0.
  EXPECT_EQ(ending.signal, c.signal) << "exit " << ending.exitCode << "\n" << ending.errors;
  EXPECT_EQ(ending.output, "");
  EXPECT_EQ(ending.errors.rfind(std::string("Fatal error: ") + c.name, 0), 0u) << ending.errors;
  EXPECT_NE(ending.errors.find("while the vendor's D2XX library " + FakeLibrary + " ran FT_OpenEx: the fault is in "
                               "the vendor's library, not in this program."),
            std::string::npos)
      << ending.errors;
  // This bites in the SIGABRT case, the signal for which the probe installed its own handler
  // before loading the library.
  EXPECT_EQ(ending.errors.find("own handler"), std::string::npos) << "the program's handler ran for the library's fault";
  // What was written before the fault is there whole.
  EXPECT_EQ(FileText(folder_ + "/records"), "{\"index\":0}\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, LibraryFault,
                         ::testing::Values(FatalSignal{SIGSEGV, "SIGSEGV"}, FatalSignal{SIGBUS, "SIGBUS"},
                                           FatalSignal{SIGILL, "SIGILL"}, FatalSignal{SIGFPE, "SIGFPE"},
                                           FatalSignal{SIGABRT, "SIGABRT"}),
                         [](const auto& param) { return std::string(param.param.name); });

// A plain TEST_F on a parameterized fixture: it uses the folder alone and must not call GetParam,
// as there is no parameter here.
TEST_F(LibraryFault, OutsideTheLibraryIsLeftToTheProgramsOwnHandling) {
  // The fake is set to fault in FT_OpenEx, but this probe run does not open a device. It raises
  // SIGABRT itself after the device count has returned, so a fault after a library call must not
  // be blamed on the library.
  const Ending ending = RunFaultProbe(folder_, "outside", "FT_OpenEx:SIGSEGV");
  EXPECT_EQ(ending.signal, SIGABRT) << "exit " << ending.exitCode << "\n" << ending.errors;
  // An exact match, so a "Fatal error" line beside the program's own message would fail the case.
  EXPECT_EQ(ending.errors, "own handler\n");
}

}  // namespace

namespace {

// Direction control: RTS by the library's own calls around the frame, the
// transmitter off (RTS idle) from the moment the mode is set; the kernel's
// RS-485 mode is refused, the library being no kernel driver.
TEST_F(VendorLibrary, RtsDirectionUsesTheLibrarysRtsCallsAroundTheFrame) {
  struct Case {
    d2xx::DirectionMode mode;
    Calls calls;
  };
  // The first RTS call comes from setting the mode and puts the line at idle. The second switches
  // the transmitter on before the break, not just before the write, and the last returns to idle
  // after the write. RtsInverted swaps the two calls; Auto makes none.
  const Case cases[] = {
      {d2xx::DirectionMode::Auto, {"FT_SetBreakOn(H1)", "FT_SetBreakOff(H1)", "FT_Write(H1, buffer, 3, &written)"}},
      {d2xx::DirectionMode::Rts,
       {"FT_ClrRts(H1)", "FT_SetRts(H1)", "FT_SetBreakOn(H1)", "FT_SetBreakOff(H1)", "FT_Write(H1, buffer, 3, &written)",
        "FT_ClrRts(H1)"}},
      {d2xx::DirectionMode::RtsInverted,
       {"FT_SetRts(H1)", "FT_ClrRts(H1)", "FT_SetBreakOn(H1)", "FT_SetBreakOff(H1)", "FT_Write(H1, buffer, 3, &written)",
        "FT_SetRts(H1)"}},
  };
  int opens = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
    // Each open gets the next handle.
    const std::string handle = "H" + std::to_string(++opens);
    Calls expected = c.calls;
    // The expected calls are written for H1 and adapted to the round, so "FT_SetRts(H1)" becomes
    // "FT_SetRts(H3)" in the third. Each listed call must contain "H1": otherwise find returns
    // npos and replace throws.
    for (std::string& call : expected) call.replace(call.find("H1"), 2, handle);
    // Taken after the open, so its calls are left out, and before SetDirection, whose idle call is
    // part of what is expected.
    const std::size_t before = fake_.Calls().size();
    const d2xx::DirectionSetting setting{c.mode};
    EXPECT_EQ(d2xx::SetDirection(D2XXUnit::DeviceHandle, &setting), d2xx::status::Ok);
    std::uint8_t frame[3] = {1, 2, 3};
    d2xx::DWORD written = 0;
    EXPECT_EQ(d2xx::FT_SetBreakOn(D2XXUnit::DeviceHandle), d2xx::status::Ok);
    EXPECT_EQ(d2xx::FT_SetBreakOff(D2XXUnit::DeviceHandle), d2xx::status::Ok);
    EXPECT_EQ(d2xx::FT_Write(D2XXUnit::DeviceHandle, frame, 3, &written), d2xx::status::Ok);
    EXPECT_EQ(written, 3u);
    const Calls all = fake_.Calls();
    EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), expected);
    D2XXUnit::CloseDevice();
  }
}

TEST_F(VendorLibrary, KernelDirectionAndAFailingRtsCallAreRefused) {
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("USB-RS485 A"), d2xx::status::Ok);
  const d2xx::DirectionSetting kernel{d2xx::DirectionMode::Kernel};
  const d2xx::Result refused = d2xx::SetDirection(D2XXUnit::DeviceHandle, &kernel);
  EXPECT_EQ(refused, d2xx::status::NotSupported);
  EXPECT_NE(refused.detail.find("--direction kernel: the port's driver (libftd2xx.so) has no RS-485 mode"),
            std::string::npos)
      << refused.detail;
  // FT_ClrRts is the first call that Rts mode makes, so the failure strikes while the mode is
  // being set and its status comes back unchanged.
  fake_.Script("FT_ClrRts", 4);
  const d2xx::DirectionSetting rts{d2xx::DirectionMode::Rts};
  EXPECT_EQ(d2xx::SetDirection(D2XXUnit::DeviceHandle, &rts), 4u);
  // Neither mode stays: the frame goes as the adapter would send it by itself.
  const std::size_t before = fake_.Calls().size();
  std::uint8_t frame[1] = {1};
  d2xx::DWORD written = 0;
  EXPECT_EQ(d2xx::FT_Write(D2XXUnit::DeviceHandle, frame, 1, &written), d2xx::status::Ok);
  // One more call means the write alone. Had the Rts mode been kept in spite of the failure, RTS
  // calls around the write would be counted too.
  EXPECT_EQ(fake_.Calls().size(), before + 1);
}

}  // namespace
