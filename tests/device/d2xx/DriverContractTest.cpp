// One contract for the driver layer, held against every backend: the simulated
// bus, the serial port over a pseudo-terminal, and the vendor library (over the
// fake library). The same calls must give the same statuses; where a backend
// cannot show a thing, the case is skipped visibly.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "device/d2xx/D2xx.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "sim/SimBackend.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Frames.h"
#include "tools/rs485-bus-sim/PtyBus.h"

namespace {

using namespace std::chrono_literals;
namespace status = d2xx::status;

// The simulated and serial buses hold a device at this address, and the expected answers are
// computed for it, so a request has to go to it to be answered.
constexpr std::uint8_t DeviceAddress = 7;
const std::string AdapterName = "FT232R USB UART";

// What the contract needs from a backend under test.
class Rig {
 public:
  // The fixture destroys rigs through a pointer to this base, so the destructor must be virtual
  // for members such as the pseudo-terminal bus to be released.
  virtual ~Rig() = default;
  virtual std::unique_ptr<d2xx::Backend> MakeBackend() = 0;
  // Makes the device's answer to `request` arrive (the devices on a bus do so
  // by themselves).
  virtual void ArrangeAnswer(const std::vector<std::uint8_t>& /*request*/) {}
  // How many breaks reached the line, when the backend can tell.
  virtual std::optional<int> BreaksOnTheLine() = 0;
  // Puts bytes in the adapter's input queue while no one has it open.
  virtual void TalkOutOfTurn(const std::vector<std::uint8_t>& bytes) = 0;
};

// Keeps a plain pointer to the backend it gives away. The driver layer owns the backend once
// installed, so the pointer is good only until TearDown installs null.
class SimRig final : public Rig {
 public:
  std::unique_ptr<d2xx::Backend> MakeBackend() override {
    auto backend = std::make_unique<sim::SimBackend>();
    backend->AddAdapter(AdapterName, {DeviceAddress});
    sim_ = backend.get();
    return backend;
  }
  std::optional<int> BreaksOnTheLine() override {
    int n = 0;
    // The comparison adds 1 for a SetBreakOn and 0 for anything else, so an on and off pair counts
    // as one break.
    for (const sim::Call& c : sim_->Calls()) n += c.op == sim::Op::SetBreakOn;
    return n;
  }
  void TalkOutOfTurn(const std::vector<std::uint8_t>& bytes) override {
    sim_->AdapterBus(0).Inject(bytes, sim::Clock::now());
  }

 private:
  sim::SimBackend* sim_ = nullptr;
};

// Runs the serial port backend on a pseudo-terminal, with a made-up listing that gives the
// terminal's path the adapter's description. The bus belongs to the rig, so it outlasts the
// backend.
class SerialRig final : public Rig {
 public:
  std::unique_ptr<d2xx::Backend> MakeBackend() override {
    // Copied into the lambda, because the backend may ask for the listing after this function has
    // returned.
    const std::string location = bus_.PortPath();
    return d2xx::MakeSerialPortBackend([location] {
      return std::vector<d2xx::SerialPortDescription>{{"ttyUSB0", location, AdapterName, d2xx::FtdiVendorId}};
    });
  }
  // No value, rather than 0, makes the break test skip instead of fail.
  std::optional<int> BreaksOnTheLine() override { return std::nullopt; }
  void TalkOutOfTurn(const std::vector<std::uint8_t>& bytes) override {
    // The wait needs a target that includes earlier bytes: with 3 delivered before, speaking 1
    // more waits for 4. Without the wait, an open could come before the bytes and they would count
    // as new input.
    const std::size_t before = bus_.Delivered();
    bus_.Speak(bytes);
    ASSERT_TRUE(bus_.WaitDelivered(before + bytes.size(), 1s));
  }

 private:
  bussim::PtyBus bus_{{DeviceAddress}};
};

// Loads the vendor backend over the fake library, while fake_ steers that same library from the
// test's side. The adapter is added in the constructor, so it is there before any listing or open.
class VendorRig final : public Rig {
 public:
  VendorRig() { fake_.AddAdapter(AdapterName); }
  std::unique_ptr<d2xx::Backend> MakeBackend() override {
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FAKE_FTD2XX);
    EXPECT_TRUE(loaded.Ok()) << loaded.Failure();
    return std::move(*loaded);
  }
  void ArrangeAnswer(const std::vector<std::uint8_t>& request) override {
    // No device stands behind the fake library, so the answer is queued before the request has
    // been written.
    fake_.QueueReadable(testsupport::DeviceAnswer(DeviceAddress, request));
  }
  std::optional<int> BreaksOnTheLine() override {
    int n = 0;
    // Searching from position 0 makes this a prefix test; the bracket ends the function's name, so
    // "FT_SetBreakOff(" does not match.
    for (const std::string& c : fake_.Calls()) n += c.rfind("FT_SetBreakOn(", 0) == 0;
    return n;
  }
  void TalkOutOfTurn(const std::vector<std::uint8_t>& bytes) override { fake_.QueueReadable(bytes); }

 private:
  testsupport::FakeFtd2xx fake_{FAKE_FTD2XX};
};

struct RigKind {
  const char* name;
  // A factory instead of a finished rig, so that each test gets a fresh bus, queue and call list.
  std::function<std::unique_ptr<Rig>()> make;
};

// GoogleTest finds this through the argument's type and prints the backend's name in place of the
// parameter's raw bytes.
void PrintTo(const RigKind& k, std::ostream* os) { *os << k.name; }

const RigKind Rigs[] = {
    {"SimulatedBus", [] { return std::make_unique<SimRig>(); }},
    {"SerialPort", [] { return std::make_unique<SerialRig>(); }},
    {"VendorLibrary", [] { return std::make_unique<VendorRig>(); }},
};

class DriverContract : public ::testing::TestWithParam<RigKind> {
 protected:
  void SetUp() override {
    rig_ = GetParam().make();
    d2xx::InstallBackend(rig_->MakeBackend());
    ASSERT_NE(d2xx::InstalledBackend(), nullptr);
  }
  void TearDown() override {
    // The backend goes first, while the bus or fake library that the rig owns still exists.
    d2xx::InstallBackend(nullptr);
    rig_.reset();
  }

  d2xx::Result Open(const std::string& name, d2xx::FT_HANDLE& handle) {
    // FT_OpenEx gets a writable copy, because the caller's name is const.
    std::string copy = name;
    return d2xx::FT_OpenEx(copy.data(), d2xx::OpenByDescription, &handle);
  }

  // Waits, boundedly, until `count` bytes are waiting.
  d2xx::DWORD WaitForQueue(d2xx::FT_HANDLE handle, d2xx::DWORD count) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    d2xx::DWORD waiting = 0;
    // Stops when enough bytes wait, when the query fails or after one second. The caller has to
    // check the returned count, which may be lower or higher than the one asked for.
    while (d2xx::FT_GetQueueStatus(handle, &waiting) == status::Ok && waiting < count &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return waiting;
  }

  std::unique_ptr<Rig> rig_;
};

TEST_P(DriverContract, ListsTheAdapterByItsDescription) {
  d2xx::DWORD count = 0;
  ASSERT_EQ(d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly), status::Ok);
  EXPECT_EQ(count, 1u);
  char description[d2xx::DescriptionBufferSize] = {};
  // With this flag the first argument carries the index itself in a pointer's shape, not an
  // address. Index 0 is the only adapter, so index 1 below must not be found.
  ASSERT_EQ(d2xx::FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{0}), description,
                                 d2xx::ListByIndexDescription),
            status::Ok);
  EXPECT_EQ(std::string(description), AdapterName);
  EXPECT_EQ(d2xx::FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{1}), description,
                                 d2xx::ListByIndexDescription),
            status::DeviceNotFound);
}

TEST_P(DriverContract, MissingDeviceIsNotFound) {
  d2xx::FT_HANDLE handle = nullptr;
  EXPECT_EQ(Open("No such adapter", handle), status::DeviceNotFound);
  EXPECT_EQ(handle, nullptr);
}

TEST_P(DriverContract, UnknownFlagsAreInvalidParameters) {
  d2xx::DWORD count = 0;
  EXPECT_EQ(d2xx::FT_ListDevices(&count, nullptr, 0x1234), status::InvalidParameter);
  d2xx::FT_HANDLE handle = nullptr;
  std::string name = AdapterName;
  // The name is one that exists, which leaves the flag as the only reason for the refusal.
  EXPECT_EQ(d2xx::FT_OpenEx(name.data(), 1, &handle), status::InvalidParameter);
}

TEST_P(DriverContract, StaleAndUnknownHandlesTouchNothing) {
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(Open(AdapterName, handle), status::Ok);
  // Closing makes this a handle the backend once gave out, unlike 0xDEAD and null, which are tried
  // beside it.
  ASSERT_EQ(d2xx::FT_Close(handle), status::Ok);
  std::uint8_t byte = 0;
  d2xx::DWORD n = 0;
  for (const d2xx::FT_HANDLE h : {handle, reinterpret_cast<d2xx::FT_HANDLE>(0xDEAD), d2xx::FT_HANDLE{nullptr}}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(d2xx::FT_SetDivisor(h, 12), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_SetDataCharacteristics(h, 8, 2, 0), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_SetBreakOn(h), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_SetBreakOff(h), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_Write(h, &byte, 1, &n), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_GetQueueStatus(h, &n), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_Read(h, &byte, 1, &n), status::InvalidHandle);
    EXPECT_EQ(d2xx::FT_Close(h), status::InvalidHandle);
  }
  // The adapter is free again.
  ASSERT_EQ(Open(AdapterName, handle), status::Ok);
  EXPECT_EQ(d2xx::FT_Close(handle), status::Ok);
}

TEST_P(DriverContract, BadLineCodesAreInvalidParameters) {
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(Open(AdapterName, handle), status::Ok);
  struct Codes {
    d2xx::UCHAR word, stop, parity;
  };
  // Each row spoils one code and keeps the other two good: word length 9, then 6, stop code 1, and
  // parity 5. The good set 8, 2, 0 afterwards shows that a refusal leaves the handle usable.
  for (const Codes c : {Codes{9, 2, 0}, Codes{6, 2, 0}, Codes{8, 1, 0}, Codes{8, 2, 5}}) {
    // The casts print the codes as numbers; an unsigned char would come out as a character.
    SCOPED_TRACE(testing::Message() << int(c.word) << "/" << int(c.stop) << "/" << int(c.parity));
    EXPECT_EQ(d2xx::FT_SetDataCharacteristics(handle, c.word, c.stop, c.parity), status::InvalidParameter);
  }
  EXPECT_EQ(d2xx::FT_SetDataCharacteristics(handle, 8, 2, 0), status::Ok);
  EXPECT_EQ(d2xx::FT_Close(handle), status::Ok);
}

TEST_P(DriverContract, ExchangeReadsTheAnswerAndAReadLargerThanWhatWaitsReturnsAtOnce) {
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(Open(AdapterName, handle), status::Ok);
  ASSERT_EQ(d2xx::FT_SetDivisor(handle, 12), status::Ok);
  ASSERT_EQ(d2xx::FT_SetDataCharacteristics(handle, 8, 2, 0), status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOn(handle), status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOff(handle), status::Ok);

  const auto request = testsupport::PutRequest(DeviceAddress, 1, 2, 3, 4, {5, 6});
  // Does nothing for the simulated and serial buses, whose devices answer the write themselves.
  rig_->ArrangeAnswer(request);
  std::vector<std::uint8_t> out = request;
  d2xx::DWORD written = 0;
  ASSERT_EQ(d2xx::FT_Write(handle, out.data(), static_cast<d2xx::DWORD>(out.size()), &written), status::Ok);
  EXPECT_EQ(written, out.size());

  const auto expected = testsupport::DeviceAnswer(DeviceAddress, request);
  // A read returns only what is waiting, so the whole answer must be in before it is read and
  // compared.
  ASSERT_EQ(WaitForQueue(handle, static_cast<d2xx::DWORD>(expected.size())), expected.size());

  // Far more room than the answer needs. The 0xEE filling would show up in the comparison if the
  // read counted bytes it had not stored.
  std::vector<std::uint8_t> in(1000, 0xEE);
  d2xx::DWORD read = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d2xx::FT_Read(handle, in.data(), static_cast<d2xx::DWORD>(in.size()), &read), status::Ok);
  // A read that waited for all 1000 bytes would overrun this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_EQ(read, expected.size());
  in.resize(read);
  EXPECT_EQ(in, expected);

  // Starts at 99 so that the 0 expected below can only come from the call.
  d2xx::DWORD waiting = 99;
  EXPECT_EQ(d2xx::FT_GetQueueStatus(handle, &waiting), status::Ok);
  EXPECT_EQ(waiting, 0u);
  // Asking for nothing succeeds, and read must drop from the answer's size to 0.
  EXPECT_EQ(d2xx::FT_Read(handle, in.data(), 0, &read), status::Ok);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(d2xx::FT_Close(handle), status::Ok);
}

// A real tty drops its input when the last holder closes it; every backend
// starts an open the same way, so what a device said between Sends is never
// the next Send's reply.
TEST_P(DriverContract, OpenStartsWithAnEmptyInputQueue) {
  // The first round opens an adapter not used before. The second opens one that was closed with
  // the first round's 0x44 still unread, so that byte must be gone too.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    rig_->TalkOutOfTurn({0x11, 0x22, 0x33});
    d2xx::FT_HANDLE handle = nullptr;
    ASSERT_EQ(Open(AdapterName, handle), status::Ok);
    d2xx::DWORD waiting = 99;
    EXPECT_EQ(d2xx::FT_GetQueueStatus(handle, &waiting), status::Ok);
    EXPECT_EQ(waiting, 0u);
    // Bytes that come while it is open still count.
    rig_->TalkOutOfTurn({0x44});
    // Exactly 1 also shows that the three earlier bytes have not come back, as the count could
    // then reach 4.
    EXPECT_EQ(WaitForQueue(handle, 1), 1u);
    EXPECT_EQ(d2xx::FT_Close(handle), status::Ok);
  }
}

TEST_P(DriverContract, BreakReachesTheLine) {
  // Taken before the open, so the check below measures only the break made here.
  const std::optional<int> before = rig_->BreaksOnTheLine();
  if (!before) GTEST_SKIP() << GetParam().name << ": a pseudo-terminal has no real break; nothing can observe it";
  d2xx::FT_HANDLE handle = nullptr;
  ASSERT_EQ(Open(AdapterName, handle), status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOn(handle), status::Ok);
  ASSERT_EQ(d2xx::FT_SetBreakOff(handle), status::Ok);
  EXPECT_EQ(rig_->BreaksOnTheLine(), *before + 1);
  EXPECT_EQ(d2xx::FT_Close(handle), status::Ok);
}

// The names become part of the test names, where GoogleTest allows no spaces, so those in Rigs are
// written as one word.
INSTANTIATE_TEST_SUITE_P(Backends, DriverContract, ::testing::ValuesIn(Rigs),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
