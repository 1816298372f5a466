// The vendor library's adapters by serial number: the identity an open
// adapter reports, opening one of two alike by "serial:NUMBER", and a run
// that loses its adapter and takes back only that one (the fake library's
// unplug and replug).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "exchange/runs/Run.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"

namespace {

using namespace std::chrono_literals;
using protocol::Verdict;

const std::string FakeLibrary = FAKE_FTD2XX;
d2xx::AdapterIdentity Serial(const char* number) { return d2xx::AdapterIdentity::SerialNumber(number); }
constexpr char Alike[] = "USB-RS485 Cable";

class VendorAdapters : public testing::Test {
 protected:
  void SetUp() override {
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FakeLibrary);
    ASSERT_TRUE(loaded.Ok()) << loaded.Failure();
    d2xx::InstallBackend(std::move(*loaded));
    previous_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes.push_back(box.text); });
  }
  void TearDown() override {
    D2XXUnit::SetErrorSink(std::move(previous_));
    d2xx::InstallBackend(nullptr);
  }

  std::size_t CallsStartingWith(const std::string& prefix) const {
    const std::vector<std::string> calls = fake.Calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }

  testsupport::FakeFtd2xx fake{FakeLibrary};
  std::vector<std::string> boxes;

 private:
  D2XXUnit::ErrorSink previous_;
};

// ---- Identity and serial:NUMBER ----------------------------------------------

struct IdentityCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> adapters;  // description, serial number
  std::string open;
  d2xx::FT_STATUS status;
  d2xx::AdapterIdentity identity;
  std::size_t adapter;  // which one opened (its latency timer is 10 + its number)
  const char* openCall;
};

class Identity : public VendorAdapters, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identity, TheOpenedAdapterIsKnownByItsSerialNumber) {
  const IdentityCase& c = GetParam();
  for (std::size_t i = 0; i < c.adapters.size(); ++i) {
    fake.AddAdapter(c.adapters[i].first, c.adapters[i].second);
    fake.SetLatencyTimer(i, static_cast<std::uint8_t>(10 + i));
  }
  std::string name = c.open;
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &handle), c.status);
  EXPECT_EQ(fake.Calls().front(), c.openCall);
  if (c.status != d2xx::status::Ok) {
    EXPECT_EQ(fake.OpenCount(), 0u);
    return;
  }
  d2xx::AdapterIdentity identity = d2xx::AdapterIdentity::Name("untouched");
  ASSERT_EQ(d2xx::GetDeviceIdentity(handle, &identity), d2xx::status::Ok);
  EXPECT_EQ(identity, c.identity);
  d2xx::UCHAR timer = 0;
  ASSERT_EQ(d2xx::FT_GetLatencyTimer(handle, &timer), d2xx::status::Ok);
  EXPECT_EQ(timer, 10 + c.adapter);
  // Asked again, the listing is not read again.
  const std::size_t listings = CallsStartingWith("FT_ListDevices(");
  ASSERT_EQ(d2xx::GetDeviceIdentity(handle, &identity), d2xx::status::Ok);
  EXPECT_EQ(identity, c.identity);
  EXPECT_EQ(CallsStartingWith("FT_ListDevices("), listings);
  EXPECT_EQ(d2xx::FT_Close(handle), d2xx::status::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Identity,
    testing::Values(
        IdentityCase{"ByItsDescription", {{"USB-RS485 A", "FT1234AB"}, {"USB-RS485 B", "FT5678CD"}}, "USB-RS485 B",
                     d2xx::status::Ok, Serial("FT5678CD"), 1, "FT_OpenEx(\"USB-RS485 B\\0\", 2, &handle)"},
        IdentityCase{"OneOfTwoAlikeBySerialNumber", {{Alike, "FT1234AB"}, {Alike, "FT5678CD"}}, "serial:FT5678CD",
                     d2xx::status::Ok, Serial("FT5678CD"), 1, "FT_OpenEx(\"FT5678CD\\0\", 1, &handle)"},
        // The library does not say which of two alike it opened.
        IdentityCase{"TwoAlikeByTheirDescription", {{Alike, "FT1234AB"}, {Alike, "FT5678CD"}}, Alike,
                     d2xx::status::Ok, {}, 0, "FT_OpenEx(\"USB-RS485 Cable\\0\", 2, &handle)"},
        IdentityCase{"NoSerialNumber", {{Alike, ""}}, Alike, d2xx::status::Ok, {}, 0,
                     "FT_OpenEx(\"USB-RS485 Cable\\0\", 2, &handle)"},
        IdentityCase{"ADescriptionThatReadsLikeASerialNumber", {{"serial:X", "FT1234AB"}}, "serial:X",
                     d2xx::status::Ok, Serial("FT1234AB"), 0, "FT_OpenEx(\"X\\0\", 1, &handle)"},
        IdentityCase{"NoAdapterWithThatSerialNumber", {{Alike, "FT1234AB"}}, "serial:FT9999ZZ",
                     d2xx::status::DeviceNotFound, {}, 0, "FT_OpenEx(\"FT9999ZZ\\0\", 1, &handle)"}),
    [](const testing::TestParamInfo<IdentityCase>& param) { return std::string(param.param.name); });

TEST_F(VendorAdapters, AListingThatFailsLeavesTheIdentityUnknown) {
  fake.AddAdapter(Alike, "FT1234AB");
  char name[] = "USB-RS485 Cable";
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, &handle), d2xx::status::Ok);
  fake.Script("FT_ListDevices", 4);
  d2xx::AdapterIdentity identity = d2xx::AdapterIdentity::Name("untouched");
  ASSERT_EQ(d2xx::GetDeviceIdentity(handle, &identity), d2xx::status::Ok);
  EXPECT_FALSE(identity.Known());
  EXPECT_EQ(d2xx::FT_Close(handle), d2xx::status::Ok);
}

// What `list` shows to tell two alike apart: each index's serial number.
TEST_F(VendorAdapters, TheListingGivesEachAdaptersSerialNumber) {
  fake.AddAdapter(Alike, "FT1234AB");
  fake.AddAdapter(Alike, "FT5678CD");
  std::vector<std::string> serials;
  for (std::uintptr_t index = 0; index < 3; ++index) {
    char serial[d2xx::DescriptionBufferSize] = {};
    const d2xx::Result st =
        d2xx::FT_ListDevices(reinterpret_cast<void*>(index), serial, d2xx::ListByIndexSerialNumber);
    serials.push_back(st.Ok() ? std::string(serial) : "status " + std::to_string(st.status));
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"FT1234AB", "FT5678CD", "status 2"}));
}

// ---- A run that loses its adapter ----------------------------------------------

exchange::RunPlan Plan(std::uint32_t repeat, std::chrono::seconds reconnect) {
  exchange::RunRequest request;
  request.header = {1, 0x10, 0, 3, 0x1234};
  exchange::RunPlan plan;
  plan.device = Alike;
  plan.requests = {request};
  plan.repeat = repeat;
  plan.settings.timeout = 2ms;  // the fake library never answers
  plan.reconnect = reconnect;
  return plan;
}

struct OutageCase {
  const char* name;
  std::chrono::seconds reconnect;
  std::optional<std::string> replugSerial;  // another adapter under the same description
  std::vector<Verdict> verdicts;
  bool gone;
};

class VendorOutage : public VendorAdapters, public testing::WithParamInterface<OutageCase> {};

TEST_P(VendorOutage, OnlyTheSameAdapterIsTakenBack) {
  const OutageCase& c = GetParam();
  fake.AddAdapter(Alike, "FT1234AB");
  exchange::Run run(Plan(3, c.reconnect));
  std::vector<Verdict> verdicts;
  std::optional<exchange::Record> r = run.Step();
  ASSERT_TRUE(r);
  verdicts.push_back(r->Verdict());
  fake.Unplug(0);
  r = run.Step();
  ASSERT_TRUE(r);
  verdicts.push_back(r->Verdict());
  if (c.replugSerial) {
    fake.Replug(0, *c.replugSerial);
  } else {
    fake.Replug(0);
  }
  const auto waitStarted = std::chrono::steady_clock::now();
  while ((r = run.Step())) verdicts.push_back(r->Verdict());
  EXPECT_EQ(verdicts, c.verdicts);
  EXPECT_EQ(run.AdapterGone(), c.gone);  // the program's exit 2
  if (c.gone) {
    EXPECT_GE(std::chrono::steady_clock::now() - waitStarted, c.reconnect);
  }
  EXPECT_EQ(run.Done(), c.gone ? 1u : 3u);
  // Every open the run keeps starts with a purge: the first, and the one
  // after the outage only when its own adapter came back. The other adapter
  // is looked for by serial number and never opened while waited for.
  EXPECT_EQ(CallsStartingWith("FT_Purge("), c.gone ? 1u : 2u);
  EXPECT_EQ(CallsStartingWith("FT_OpenEx(\"FT1234AB\\0\", 1,") > 0, c.reconnect.count() > 0);
  EXPECT_EQ(fake.OpenCount(), 0u);
  EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VendorOutage,
    testing::Values(
        OutageCase{"SameSerialNumberBack", 5s, std::nullopt,
                   {Verdict::NoReply, Verdict::AdapterGone, Verdict::AdapterBack, Verdict::NoReply, Verdict::NoReply},
                   false},
        OutageCase{"AnotherSerialNumberUnderTheDescription", 1s, std::string("FT9999ZZ"),
                   {Verdict::NoReply, Verdict::AdapterGone}, true},
        OutageCase{"NoReconnect", 0s, std::nullopt, {Verdict::NoReply, Verdict::AdapterGone}, true}),
    [](const testing::TestParamInfo<OutageCase>& param) { return std::string(param.param.name); });

// A hub reset brings back two alike in the other order: the run takes its own.
TEST_F(VendorAdapters, BackAfterAHubResetTheRunTakesItsOwnOfTwoAlike) {
  fake.AddAdapter(Alike, "FT1234AB");
  exchange::Run run(Plan(2, 1s));
  ASSERT_EQ(run.Step()->Verdict(), Verdict::NoReply);
  fake.AddAdapter(Alike, "FT5678CD");
  fake.Unplug(0);
  fake.Unplug(1);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::AdapterGone);
  fake.Replug(1);
  fake.Replug(0);
  ASSERT_EQ(run.Step()->Verdict(), Verdict::AdapterBack);
  // The open kept (the one its purge follows) is by its serial number.
  const std::vector<std::string> calls = fake.Calls();
  const auto purge = std::find_if(calls.rbegin(), calls.rend(),
                                  [](const std::string& call) { return call.starts_with("FT_Purge("); });
  ASSERT_NE(purge, calls.rend());
  ASSERT_NE(std::next(purge), calls.rend());
  EXPECT_EQ(*std::next(purge), "FT_OpenEx(\"FT1234AB\\0\", 1, &handle)");
  ASSERT_EQ(run.Step()->Verdict(), Verdict::NoReply);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
