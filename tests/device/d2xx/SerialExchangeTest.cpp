// The whole device exchange over a pseudo-terminal with the simulated devices
// on its far side, and every way the far side or the typed port can fail it.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "protocol/Frame.h"
#include "tests/device/d2xx/HookedBackend.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Frames.h"
#include "tests/support/ProcessUsage.h"
#include "tools/rs485-bus-sim/PtyBus.h"
#include "ui/SendCommand.h"

namespace {

using namespace std::chrono_literals;
using testsupport::BoxRecorder;

constexpr std::uint8_t DeviceAddress = 5;
constexpr auto CaseDeadline = 1s;
// The process may use at most this share of the wall time: waits must block.
constexpr double MaxCpuShare = 0.5;
constexpr unsigned UnprivilegedUid = 65534;

const std::string OpenName = "Open_USB_Device_By_Device_Description";

// No USB adapters: every open goes by the typed port name.
std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

std::string Box(const std::string& call, const char* suffix) { return call + suffix; }
constexpr const char* IoError = " - General IO error...";

// Runs the exchange and checks it ended in time without spinning.
struct TimedRun {
  std::chrono::steady_clock::duration wall{};
  std::chrono::microseconds cpu{};
};

TimedRun RunExchange() {
  TimedRun run;
  const auto wallStart = std::chrono::steady_clock::now();
  const auto cpuStart = testsupport::ProcessCpuTime();
  ui::ExchangeFrame();
  run.cpu = testsupport::ProcessCpuTime() - cpuStart;
  run.wall = std::chrono::steady_clock::now() - wallStart;
  return run;
}

void ExpectPromptAndIdle(const TimedRun& run) {
  EXPECT_LT(run.wall, CaseDeadline);
  EXPECT_LT(static_cast<double>(run.cpu.count()),
            MaxCpuShare * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(run.wall).count()))
      << "the exchange kept the processor busy while waiting";
}

class SerialExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
    descriptorsBefore_ = testsupport::OpenDescriptorCount();
    request_ = testsupport::PutRequest(DeviceAddress, 1, 7, 3, 0x1234, {0x10, 0x20, 0x30});
    // A terminal carries the break as one 00 byte, right before the frame.
    sent_ = {0x00};
    sent_.insert(sent_.end(), request_.begin(), request_.end());
    answer_ = testsupport::DeviceAnswer(DeviceAddress, request_);
    ASSERT_GT(answer_.size(), 1u) << "the device sent no reply frame";
  }
  void TearDown() override {
    // Whatever the case did, the process holds no more descriptors than before.
    EXPECT_EQ(testsupport::OpenDescriptorCount(), descriptorsBefore_);
    d2xx::InstallBackend(nullptr);
  }

  std::size_t descriptorsBefore_ = 0;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> sent_;  // what the device hears: the break byte and the request
  std::vector<std::uint8_t> answer_;  // break byte and reply frame
};

TEST_F(SerialExchange, DeviceAnswersTheFrameIntoInBuffer) {
  bussim::PtyBus bus({DeviceAddress});
  const std::size_t withBus = testsupport::OpenDescriptorCount();
  BoxRecorder boxes;
  ui::SelectedDevice = bus.PortPath();

  const TimedRun run = RunExchange();

  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  EXPECT_EQ(bus.Received(), sent_);
  const auto& expected = answer_;
  EXPECT_EQ(D2XXUnit::RxQueueCount, expected.size());
  EXPECT_EQ(testsupport::InBufferBytes(expected.size()), expected);
  EXPECT_EQ(D2XXUnit::InBuffer[expected.size()], 0);
  ExpectPromptAndIdle(run);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), withBus);

  // The port was released: the next Send opens it again at once.
  ui::ExchangeFrame();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  EXPECT_EQ(testsupport::InBufferBytes(expected.size()), expected);
}

TEST_F(SerialExchange, FrameForAnotherAddressGetsAnEmptyReply) {
  bussim::PtyBus bus({DeviceAddress + 1});
  BoxRecorder boxes;
  ui::SelectedDevice = bus.PortPath();
  RunExchange();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  EXPECT_EQ(bus.Received(), sent_);
  EXPECT_EQ(D2XXUnit::RxQueueCount, 0u);
  EXPECT_EQ(testsupport::InBufferBytes(4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

// ---- A device that never stops sending --------------------------------------

TEST_F(SerialExchange, FloodingDeviceKeepsTheSendBoundedAndTheQueueWithinInBuffer) {
  bussim::PtyBus bus({DeviceAddress});
  bus.Flood(0x55);
  BoxRecorder boxes;
  ui::SelectedDevice = bus.PortPath();

  std::size_t taken = 0;
  for (int send = 0; send < 3; ++send) {
    SCOPED_TRACE(send);
    const TimedRun run = RunExchange();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
    EXPECT_LE(D2XXUnit::RxQueueCount, D2XXUnit::InBuffer.size());
    taken += D2XXUnit::RxQueueCount;
    // The flood's own thread keeps this process busy, so only the wall time counts.
    EXPECT_LT(run.wall, CaseDeadline);
  }
  EXPECT_GT(taken, 0u) << "the flood never reached the host";
  // The frame still went out each time.
  EXPECT_TRUE(bus.WaitReceived(3 * request_.size(), CaseDeadline));
}

// ---- The far side hangs up --------------------------------------------------

struct HangUpCase {
  const char* name;
  // Prepares the bus before the exchange and returns the hook run before each
  // backend call.
  std::function<testsupport::HookedBackend::Hook(bussim::PtyBus&, std::size_t replyBytes)> arrange;
  std::vector<std::string> boxes;
  bool frameReachesDevice;
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

const HangUpCase HangUpCases[] = {
    {"BeforeTheWrite",
     [](bussim::PtyBus& bus, std::size_t) {
       return [&bus](const std::string& call) {
         if (call == "Write") bus.HangUp();
       };
     },
     {Box("FT_Write", IoError), Box("FT_GetQueueStatus", IoError), Box("FT_Read", IoError)},
     false},
    {"BetweenWriteAndRead",
     [](bussim::PtyBus& bus, std::size_t) {
       bus.HangUpOnAnswer();
       // The far side hangs up once its device has read the frame; a busy
       // machine may take longer than the reply window to get there.
       return [&bus](const std::string& call) {
         if (call != "GetQueueStatus") return;
         ASSERT_TRUE(bus.WaitHungUp(CaseDeadline));
       };
     },
     {Box("FT_GetQueueStatus", IoError), Box("FT_Read", IoError)},
     true},
    {"WhileTheReplyWaits",
     [](bussim::PtyBus& bus, std::size_t replyBytes) {
       return [&bus, replyBytes](const std::string& call) {
         if (call != "GetQueueStatus") return;
         ASSERT_TRUE(bus.WaitDelivered(replyBytes, CaseDeadline));
         bus.HangUp();
       };
     },
     {Box("FT_GetQueueStatus", IoError), Box("FT_Read", IoError)},
     true},
};

class FarSideHangsUp : public SerialExchange, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(FarSideHangsUp, ExchangeReportsTheLostLineAndReleasesThePort) {
  const HangUpCase& c = GetParam();
  {
    bussim::PtyBus bus({DeviceAddress});
    d2xx::InstallBackend(std::make_unique<testsupport::HookedBackend>(d2xx::MakeSerialPortBackend(NoAdapters),
                                                                      c.arrange(bus, answer_.size())));
    BoxRecorder boxes;
    ui::SelectedDevice = bus.PortPath();

    const TimedRun run = RunExchange();

    EXPECT_EQ(boxes.Texts(), c.boxes);
    for (const auto& box : boxes.Boxes()) {
      EXPECT_EQ(box.detail, bus.PortPath() + ": the device closed the line (hang-up)") << box.text;
    }
    if (c.frameReachesDevice) {
      EXPECT_EQ(bus.Received(), sent_);
    } else {
      // At most the break's byte, written before the line went: never the frame.
      EXPECT_LE(bus.Received().size(), 1u);
      EXPECT_EQ(bus.Received(), std::vector<std::uint8_t>(bus.Received().size(), 0x00));
    }
    EXPECT_EQ(D2XXUnit::InBuffer[0], 0);
    ExpectPromptAndIdle(run);
  }
  d2xx::InstallBackend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, FarSideHangsUp, ::testing::ValuesIn(HangUpCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SerialExchange, PortThatStopsTakingBytesFailsTheWriteWithinASecond) {
  bussim::PtyBus bus({DeviceAddress});
  bus.StopReading();
  BoxRecorder boxes;
  D2XXUnit::Open_USB_Device_By_Device_Description(bus.PortPath());
  // Far more than the terminal buffers.
  std::vector<std::uint8_t> flood(4 << 20, 0x55);
  d2xx::DWORD written = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto cpuStart = testsupport::ProcessCpuTime();
  const auto st = d2xx::FT_Write(D2XXUnit::DeviceHandle, flood.data(), static_cast<d2xx::DWORD>(flood.size()),
                                 &written);
  const auto wall = std::chrono::steady_clock::now() - start;
  const auto cpu = testsupport::ProcessCpuTime() - cpuStart;
  EXPECT_EQ(st, d2xx::status::IoError);
  EXPECT_LT(written, flood.size());
  EXPECT_FALSE(st.detail.empty());
  EXPECT_LT(wall, CaseDeadline + 500ms);
  EXPECT_LT(cpu, std::chrono::duration_cast<std::chrono::microseconds>(wall) / 2);
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// ---- Typed ports that are not serial lines ----------------------------------

// Watches a path for any open; a file opened for writing shows IN_CLOSE_WRITE.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY);
  }
  ~OpenWatch() { close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool SawAnything() {
    alignas(inotify_event) char events[4096];
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

struct NotASerialLine {
  const char* name;
  std::function<std::string(const std::filesystem::path& scratch)> make;
};

void PrintTo(const NotASerialLine& c, std::ostream* os) { *os << c.name; }

const NotASerialLine NotSerialCases[] = {
    {"RegularFile",
     [](const std::filesystem::path& dir) {
       const auto path = dir / "ttyUSB0";
       std::ofstream(path) << "keep me";
       return path.string();
     }},
    {"Directory",
     [](const std::filesystem::path& dir) {
       const auto path = dir / "ports";
       std::filesystem::create_directory(path);
       return path.string();
     }},
    {"MissingPath", [](const std::filesystem::path& dir) { return (dir / "ttyUSB9").string(); }},
    {"CharacterDeviceThatIsNoTerminal", [](const std::filesystem::path&) { return std::string("/dev/null"); }},
};

// The exchange fixture with a folder of its own for files and links.
class WithScratchFolder : public SerialExchange {
 protected:
  void SetUp() override {
    SerialExchange::SetUp();
    char pattern[] = "/tmp/rs485-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(scratch_);
    SerialExchange::TearDown();
  }
  std::filesystem::path scratch_;
};

class TypedPortRefused : public WithScratchFolder, public ::testing::WithParamInterface<NotASerialLine> {};

TEST_P(TypedPortRefused, AsDeviceNotFoundWithoutOpeningIt) {
  const std::string path = GetParam().make(scratch_);
  // Files and directories of our own are watched; any process may open a
  // shared device node like /dev/null at any time.
  std::optional<OpenWatch> watch;
  if (std::filesystem::is_regular_file(path) || std::filesystem::is_directory(path)) watch.emplace(path);
  BoxRecorder boxes;
  ui::SelectedDevice = path;

  const TimedRun run = RunExchange();

  ASSERT_FALSE(boxes.Boxes().empty());
  EXPECT_NE(boxes.Boxes().front().detail.find(path), std::string::npos) << boxes.Boxes().front().detail;
  // The open finds nothing, and every later step runs on a handle that was never opened.
  EXPECT_EQ(boxes.Texts(), testsupport::MissingAdapterBoxes);
  if (watch) {
    EXPECT_FALSE(watch->SawAnything()) << path << " was opened";
  }
  if (std::string(GetParam().name) == "RegularFile") {
    std::ifstream file(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep me");
  }
  ExpectPromptAndIdle(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedPortRefused, ::testing::ValuesIn(NotSerialCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SerialExchange, BareNameIsLookedUpUnderDev) {
  BoxRecorder boxes;
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description("ttyRS485-none"), d2xx::status::DeviceNotFound);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].detail.find("/dev/ttyRS485-none"), std::string::npos);
  // The usual cause is an adapter unplugged after it was listed: the detail says so first.
  EXPECT_EQ(boxes.Boxes()[0].detail.rfind("No attached adapter is described as \"ttyRS485-none\". ", 0), 0u)
      << boxes.Boxes()[0].detail;
}

TEST_F(SerialExchange, RelativeNameWithASlashIsLookedUpUnderDev) {
  bussim::PtyBus bus({DeviceAddress});
  ASSERT_EQ(bus.PortPath().rfind("/dev/", 0), 0u);
  const std::string relative = bus.PortPath().substr(5);  // "pts/N"
  BoxRecorder boxes;
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(relative), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  EXPECT_TRUE(boxes.Boxes().empty());
}

// ---- Names that lead somewhere else -----------------------------------------

class PortNames : public WithScratchFolder {
 protected:
  std::string Link(const std::string& name, const std::string& target) {
    const std::string path = scratch_.string() + "/" + name;
    std::filesystem::create_symlink(target, path);
    return path;
  }
};

// The system asked for a name as text would get U+FFFD in place of every byte
// that is not UTF-8: such a name must not open the port that has that name.
TEST_F(PortNames, NameThatIsNotUtf8TextIsRefusedAndNothingIsOpened) {
  bussim::PtyBus typed({DeviceAddress});
  bussim::PtyBus other({DeviceAddress});
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string prefix = scratch_.string() + "/";
  // Long enough that a cut of the name at the open-name buffer would split a
  // two-byte character: no cut is made, so its last byte is not UTF-8 itself.
  const std::string pad(D2XXUnit::MaxOpenNameLength - 1 - prefix.size(), 'a');
  struct Case {
    const char* name;
    std::string typed;   // the name as the operator gave it
    std::string opened;  // a link of that name to the typed bus
  };
  const Case cases[] = {
      {"byte FF", prefix + "port\xFF", prefix + "port\xFF"},
      {"lone continuation byte", prefix + "port\x80", prefix + "port\x80"},
      {"long name ending in half a character", prefix + pad + "\xD0\xB6" "tail\xD0", prefix + pad + "\xD0\xB6" "tail\xD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directory(scratch_);
    std::filesystem::create_symlink(typed.PortPath(), c.opened);
    // The file the text form of the name would reach.
    std::filesystem::create_symlink(other.PortPath(), c.opened.substr(0, c.opened.size() - 1) + replacement);
    BoxRecorder boxes;
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(c.typed), d2xx::status::DeviceNotFound);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].detail.find("not UTF-8"), std::string::npos) << boxes.Boxes()[0].detail;
    D2XXUnit::CloseDevice();
  }
  const auto request = testsupport::PutRequest(DeviceAddress, 1, 1, 1, 0, {});
  ui::SelectedDevice = prefix + "port\xFF";
  BoxRecorder boxes;
  ui::ExchangeFrame();
  EXPECT_EQ(other.Received(), std::vector<std::uint8_t>{});
  EXPECT_EQ(typed.Received(), std::vector<std::uint8_t>{});
}

// Two links whose names agree in their first 49 bytes lead to two lines: the
// long name opens its own line, whole, and never the one its first 49 bytes
// name. A name far longer than any description opens whole too.
TEST_F(PortNames, LongNameOpensTheLineItNamesNeverTheOneItsFirst49BytesName) {
  bussim::PtyBus shortOne({DeviceAddress});
  bussim::PtyBus longOne({DeviceAddress});
  const std::string prefix = scratch_.string() + "/";
  const std::string cut = prefix + std::string(D2XXUnit::MaxOpenNameLength - prefix.size(), 'p');
  ASSERT_EQ(cut.size(), 49u);
  const std::string meant = cut + "-the-one-I-mean";
  ASSERT_EQ(meant.size(), 64u);
  std::filesystem::create_symlink(shortOne.PortPath(), cut);
  std::filesystem::create_symlink(longOne.PortPath(), meant);
  bussim::PtyBus longest({DeviceAddress});
  const std::string far = prefix + std::string(220 - prefix.size(), 'q');
  ASSERT_EQ(far.size(), 220u);
  std::filesystem::create_symlink(longest.PortPath(), far);

  for (const auto& [name, bus] : {std::pair{meant, &longOne}, std::pair{far, &longest}}) {
    SCOPED_TRACE(name.size());
    BoxRecorder boxes;
    ui::SelectedDevice = name;
    RunExchange();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
    EXPECT_EQ(bus->Received(), sent_);
    EXPECT_EQ(testsupport::InBufferBytes(answer_.size()), answer_);
  }
  EXPECT_EQ(shortOne.Received(), std::vector<std::uint8_t>{}) << "the cut name was opened";

  // Longer than the system takes a path: refused, and the reason says so.
  BoxRecorder boxes;
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(meant + std::string(5000, 'x')),
            d2xx::status::DeviceNotFound);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].detail.find("too long"), std::string::npos);
}

// A NUL byte would end the name for the system: the rest, and any check made
// on the whole name, would be lost.
TEST_F(PortNames, NameWithANulByteOpensNothing) {
  bussim::PtyBus bus({DeviceAddress});
  const std::string link = Link("port", bus.PortPath());
  for (const std::string& name : {bus.PortPath() + std::string(1, '\0') + "/not/this",
                                  link + std::string(1, '\0'), std::string(1, '\0') + link}) {
    SCOPED_TRACE(testing::PrintToString(name));
    BoxRecorder boxes;
    ui::SelectedDevice = name;
    RunExchange();
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_EQ(boxes.Texts(), testsupport::MissingAdapterBoxes);
    EXPECT_NE(boxes.Boxes()[0].detail.find("NUL"), std::string::npos) << boxes.Boxes()[0].detail;
  }
  EXPECT_EQ(bus.Received(), std::vector<std::uint8_t>{});
}

// What this process has open, by the names the system gives the descriptors.
std::vector<std::string> OpenNodes() {
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    nodes.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return nodes;
}

TEST_F(PortNames, LinkSwappedDuringTheOpenNeverOpensAnotherDevice) {
  bussim::PtyBus bus({DeviceAddress});
  // A terminal that is no serial line: the far side of a new pseudo-terminal.
  const std::string notSerial = "/dev/ptmx";
  const std::string port = Link("port", bus.PortPath());
  Link("to-serial", bus.PortPath());
  Link("to-other", notSerial);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    for (bool serial = false; !stop; serial = !serial) {
      std::filesystem::copy_symlink(scratch_ / (serial ? "to-serial" : "to-other"), scratch_ / "next");
      std::filesystem::rename(scratch_ / "next", port);
    }
  });
  constexpr int Opens = 400;
  int opened = 0;
  int wrong = 0;
  // The bus's own side of its terminal is open on that node too.
  const auto before = std::ranges::count(OpenNodes(), notSerial);
  {
    BoxRecorder boxes;
    for (int i = 0; i < Opens; ++i) {
      if (D2XXUnit::Open_USB_Device_By_Device_Description(port) != d2xx::status::Ok) continue;
      ++opened;
      wrong += std::ranges::count(OpenNodes(), notSerial) > before;
      D2XXUnit::CloseDevice();
    }
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong, 0) << "of " << opened << " opens";
}

TEST_F(PortNames, TwoNamesForOnePortShareItsLock) {
  bussim::PtyBus bus({DeviceAddress});
  const std::string link = Link("bus", bus.PortPath());
  BoxRecorder boxes;
  for (const auto& [first, second] : {std::pair{bus.PortPath(), link}, std::pair{link, bus.PortPath()}}) {
    SCOPED_TRACE(first);
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(first), d2xx::status::Ok);
    d2xx::FT_HANDLE again = nullptr;
    std::string name = second;
    EXPECT_EQ(d2xx::FT_OpenEx(name.data(), d2xx::OpenByDescription, &again), d2xx::status::DeviceNotOpened);
    EXPECT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// ---- Permission and exclusive use, as an unprivileged user ------------------

testsupport::ChildRun Probe(const std::string& port) {
  return testsupport::RunChild({SERIAL_PORT_PROBE, std::to_string(UnprivilegedUid), port}, 5s);
}

TEST_F(SerialExchange, NodeWithoutPermissionNamesTheOwningGroup) {
  bussim::PtyBus bus({DeviceAddress});
  // The terminal is root's, with no access for others.
  ASSERT_EQ(chmod(bus.PortPath().c_str(), 0600), 0);
  const auto run = Probe(bus.PortPath());
  ASSERT_TRUE(run.finished) << run.output;
  ASSERT_EQ(run.exitCode, 0) << run.output;
  if (getuid() != 0) GTEST_SKIP() << "not root: the probe could not drop to another user";
  EXPECT_EQ(testsupport::OutputValue(run.output, "status"), "3") << run.output;
  EXPECT_EQ(testsupport::OutputValue(run.output, "text"), Box(OpenName, " - Device not opened..."));
  struct stat info {};
  ASSERT_EQ(stat(bus.PortPath().c_str(), &info), 0);
  const auto detail = testsupport::OutputValue(run.output, "detail").value_or("");
  EXPECT_NE(detail.find("ermission denied"), std::string::npos) << detail;
  EXPECT_NE(detail.find("group"), std::string::npos) << detail;
  EXPECT_EQ(testsupport::OutputValue(run.output, "leaked"), "0");
}

TEST_F(SerialExchange, PortHeldByAnotherOpenerIsBusyUntilReleased) {
  bussim::PtyBus bus({DeviceAddress});
  ASSERT_EQ(chmod(bus.PortPath().c_str(), 0666), 0);
  if (getuid() != 0) GTEST_SKIP() << "not root: the probe could not drop to another user";

  BoxRecorder boxes;
  ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(bus.PortPath()), d2xx::status::Ok);
  const auto held = Probe(bus.PortPath());
  ASSERT_TRUE(held.finished) << held.output;
  EXPECT_EQ(testsupport::OutputValue(held.output, "status"), "3") << held.output;
  EXPECT_EQ(testsupport::OutputValue(held.output, "text"), Box(OpenName, " - Device not opened..."));
  EXPECT_FALSE(testsupport::OutputValue(held.output, "detail").value_or("").empty());
  EXPECT_EQ(testsupport::OutputValue(held.output, "leaked"), "0");

  // The same program opening it a second time is refused too.
  d2xx::FT_HANDLE second = nullptr;
  char name[64] = {};
  bus.PortPath().copy(name, sizeof name - 1);
  EXPECT_EQ(d2xx::FT_OpenEx(name, d2xx::OpenByDescription, &second), d2xx::status::DeviceNotOpened);

  ASSERT_EQ(D2XXUnit::CloseDevice(), d2xx::status::Ok);
  const auto released = Probe(bus.PortPath());
  EXPECT_EQ(testsupport::OutputValue(released.output, "status"), "0") << released.output;
  EXPECT_EQ(testsupport::OutputValue(released.output, "close"), "0") << released.output;
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

}  // namespace
