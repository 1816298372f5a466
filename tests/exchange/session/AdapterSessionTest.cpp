// The adapter session: the adapter it first opened is the one it takes back,
// whichever backend opens it and by whichever name, and another that took its
// name is never taken for it. One table through every backend's open: the
// serial port on real pseudo-terminals, the vendor library (the fake one the
// tests build), the simulated bus.
#include "exchange/session/AdapterSession.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/d2xx/vendor/VendorLibraryBackend.h"
#include "exchange/records/FirstFailure.h"
#include "exchange/session/Reconnect.h"
#include "sim/SimBackend.h"
#include "tests/device/d2xx/FakeFtd2xxControl.h"

namespace {

namespace fs = std::filesystem;
using d2xx::AdapterIdentity;
using exchange::AdapterOpen;
using Kind = d2xx::AdapterIdentity::Kind;

// ---- The first open makes the identity; another is refused -------------------

TEST(SameAdapter, TheFirstOpenMakesItAndAnotherIsRefused) {
  exchange::SameAdapter adapter("/dev/ttyUSB0");
  std::string refusal;
  EXPECT_FALSE(adapter.Known());
  EXPECT_EQ(adapter.OpenName(true), "/dev/ttyUSB0");
  EXPECT_TRUE(adapter.Same(AdapterIdentity::SerialNumber("FT1234AB"), refusal));
  EXPECT_TRUE(adapter.Same(AdapterIdentity::SerialNumber("FT1234AB"), refusal));
  EXPECT_EQ(refusal, "");
  // Of several adapters with one description, the one with its serial number.
  EXPECT_EQ(adapter.OpenName(false), "/dev/ttyUSB0");
  EXPECT_EQ(adapter.OpenName(true), "serial:FT1234AB");
  EXPECT_FALSE(adapter.Same(AdapterIdentity::SerialNumber("FT9999ZZ"), refusal));
  EXPECT_EQ(refusal, "/dev/ttyUSB0 is now another device (serial:FT9999ZZ, not serial:FT1234AB): not used");
  EXPECT_FALSE(adapter.Same({}, refusal));
  EXPECT_EQ(refusal, "/dev/ttyUSB0 is now another device (unknown, not serial:FT1234AB): not used");

  // One without a serial number, by the USB port it is plugged into.
  exchange::SameAdapter cable("USB Serial");
  EXPECT_TRUE(cable.Same(AdapterIdentity::UsbPath("1-1.4"), refusal));
  EXPECT_EQ(cable.OpenName(true), "usb:1-1.4");

  // A terminal is known by when it was made: never by its number alone.
  exchange::SameAdapter pty("/dev/pts/4");
  EXPECT_TRUE(pty.Same(AdapterIdentity::PseudoTerminal("/dev/pts/4", {136, 4}, {100, 5, true}), refusal));
  EXPECT_EQ(pty.OpenName(true), "/dev/pts/4");
  EXPECT_FALSE(pty.Same(AdapterIdentity::PseudoTerminal("/dev/pts/4", {136, 4}, {200, 1, true}), refusal));
  EXPECT_EQ(refusal,
            "/dev/pts/4 is now another device (pty:/dev/pts/4 136:4 made 200.1, not pty:/dev/pts/4 136:4 made "
            "100.5): not used");
}

// ---- Every backend's open ----------------------------------------------------

enum class By { Description, PortName, SerialNumber, UsbPath };

// What happens between the first open and the reopen.
enum class Outage {
  None,                // closed and opened again
  OwnBackWithAnother,  // lost; it comes back, and another under its name
  OnlyAnotherBack,     // lost; another comes under its name
};

// The adapters of one backend, one of them the session's.
class Bench {
 public:
  virtual ~Bench() = default;
  // The name the session opens its adapter by.
  virtual std::string Name(By by) const = 0;
  virtual void Lose() = 0;
  virtual void OwnBackWithAnother() = 0;
  virtual void OnlyAnotherBack() = 0;
};

// A pseudo-terminal's far end, open for as long as it lives.
class Terminal {
 public:
  Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    name_ = ptsname(master_);
  }
  ~Terminal() { close(master_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  const std::string& Node() const { return name_; }

 private:
  int master_;
  std::string name_;
};

// The serial port on pseudo-terminals: listed under a description (as an
// adapter's USB text), and named by a link to the node, as udev makes them.
// A terminal never comes back: a new one takes its name.
class SerialBench final : public Bench {
 public:
  SerialBench() : folder_(fs::temp_directory_path() / ("session-test-" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
    terminal_ = std::make_unique<Terminal>();
    Link();
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend([this] {
      std::vector<d2xx::SerialPortDescription> ports;
      if (terminal_) ports.push_back({"bench", terminal_->Node(), Description, d2xx::FtdiVendorId});
      return ports;
    }));
  }
  ~SerialBench() override {
    d2xx::InstallBackend(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string Name(By by) const override { return by == By::Description ? Description : (folder_ / "ttyBench").string(); }
  void Lose() override { terminal_.reset(); }
  void OwnBackWithAnother() override {}
  void OnlyAnotherBack() override {
    // The kernel stamps a terminal's node by its coarse clock: one made in
    // the same tick as the lost one, under its freed number, cannot be told
    // from it. This one comes a reconnect step later.
    std::this_thread::sleep_for(exchange::FirstReconnectStep);
    terminal_ = std::make_unique<Terminal>();
    Link();
  }

 private:
  static constexpr char Description[] = "USB-RS485 Bench";
  void Link() {
    std::error_code ec;
    fs::remove(folder_ / "ttyBench", ec);
    fs::create_symlink(terminal_->Node(), folder_ / "ttyBench");
  }
  fs::path folder_;
  std::unique_ptr<Terminal> terminal_;
};

// The vendor library: its adapter known by its serial number; another
// under its description has another.
class VendorBench final : public Bench {
 public:
  VendorBench() {
    d2xx::VendorLoadResult loaded = d2xx::LoadVendorLibrary(FAKE_FTD2XX);
    if (!loaded.Ok()) std::abort();
    d2xx::InstallBackend(std::move(*loaded));
    fake_.AddAdapter(Description, "FT9999ZZ");
    fake_.Unplug(Other);
    fake_.AddAdapter(Description, "FT1234AB");
  }
  ~VendorBench() override { d2xx::InstallBackend(nullptr); }
  std::string Name(By by) const override { return by == By::SerialNumber ? "serial:FT1234AB" : Description; }
  void Lose() override { fake_.Unplug(Own); }
  void OwnBackWithAnother() override {
    fake_.Replug(Other);
    fake_.Replug(Own);
  }
  void OnlyAnotherBack() override { fake_.Replug(Other); }

 private:
  static constexpr char Description[] = "USB-RS485 Cable";
  static constexpr std::size_t Other = 0;
  static constexpr std::size_t Own = 1;
  testsupport::FakeFtd2xx fake_{FAKE_FTD2XX};
};

// The simulated bus: its adapter known by its serial number, or with none by
// its USB path. The other under its description comes first in the list.
class SimBench final : public Bench {
 public:
  explicit SimBench(bool serialNumber) {
    auto backend = std::make_unique<sim::SimBackend>();
    sim_ = backend.get();
    sim_->AddAdapter(Description);
    sim_->AddAdapter(Description);
    if (serialNumber) {
      sim_->SetSerialNumber(Other, "SIMX");
      sim_->SetSerialNumber(Own, "SIM1");
    } else {
      sim_->SetSerialNumber(Other, "");
      sim_->SetSerialNumber(Own, "");
      sim_->SetUsbPath(Other, "1-1.3");
      sim_->SetUsbPath(Own, "1-1.2");
    }
    sim_->Unplug(Other);
    d2xx::InstallBackend(std::move(backend));
  }
  ~SimBench() override { d2xx::InstallBackend(nullptr); }
  std::string Name(By by) const override {
    switch (by) {
      case By::SerialNumber: return "serial:SIM1";
      case By::UsbPath: return "usb:1-1.2";
      case By::Description:
      case By::PortName: break;
    }
    return Description;
  }
  void Lose() override { sim_->Unplug(Own); }
  void OwnBackWithAnother() override {
    sim_->Replug(Other);
    sim_->Replug(Own);
  }
  void OnlyAnotherBack() override { sim_->Replug(Other); }

 private:
  static constexpr char Description[] = "RS485 Simulator";
  static constexpr std::size_t Other = 0;
  static constexpr std::size_t Own = 1;
  sim::SimBackend* sim_ = nullptr;
};

enum class Backend { SerialPort, VendorLibrary, SimulatedBySerialNumber, SimulatedByUsbPath };

std::unique_ptr<Bench> MakeBench(Backend backend) {
  switch (backend) {
    case Backend::SerialPort: return std::make_unique<SerialBench>();
    case Backend::VendorLibrary: return std::make_unique<VendorBench>();
    case Backend::SimulatedBySerialNumber: return std::make_unique<SimBench>(true);
    case Backend::SimulatedByUsbPath: return std::make_unique<SimBench>(false);
  }
  return nullptr;
}

struct IdentityCase {
  const char* name;
  Backend backend;
  By by;
  Outage outage;
  Kind kind;
  // Whether the reopen has it back: only its own adapter, never another.
  bool back;
  exchange::LineCapabilities capabilities;
};

class IdentityThroughEveryBackend : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityThroughEveryBackend, TheReopenFindsTheSameAdapterAndNeverAnother) {
  const IdentityCase& c = GetParam();
  const std::unique_ptr<Bench> bench = MakeBench(c.backend);
  const exchange::FirstFailure quiet;
  protocol::LineSetting line;
  line.baud = 250'000;
  exchange::AdapterSession session(bench->Name(c.by), line);

  ASSERT_EQ(session.Open().result, AdapterOpen::Yes);
  const AdapterIdentity first = session.Identity();
  EXPECT_EQ(first.Of(), c.kind);
  EXPECT_EQ(session.Capabilities(), c.capabilities);

  switch (c.outage) {
    case Outage::None: session.Close(); break;
    case Outage::OwnBackWithAnother:
    case Outage::OnlyAnotherBack:
      session.Close();
      bench->Lose();
      EXPECT_NE(session.Reopen().result, AdapterOpen::Yes) << "opened while it was away";
      if (c.outage == Outage::OwnBackWithAnother) bench->OwnBackWithAnother();
      else bench->OnlyAnotherBack();
      break;
  }
  const exchange::AdapterOpened reopened = session.Reopen();
  EXPECT_EQ(reopened.result == AdapterOpen::Yes, c.back) << reopened.refusal;
  EXPECT_EQ(session.IsOpen(), c.back);
  EXPECT_EQ(session.Identity(), first);
  if (c.back) {
    EXPECT_EQ(D2XXUnit::DeviceIdentity(), first);
  } else if (reopened.result == AdapterOpen::Other) {
    EXPECT_NE(reopened.refusal.find("is now another device"), std::string::npos) << reopened.refusal;
  }
  session.Close();
}

// A pseudo-terminal passes bytes on at once, and has no line to break or garble.
constexpr exchange::LineCapabilities TerminalLine{false, d2xx::CaptureMarks::None, false, 250'000, {}};
constexpr exchange::LineCapabilities VendorChip{true, d2xx::CaptureMarks::PerRead, true, 250'000, {}};
// The simulated devices listen at the window's line, and say so.
constexpr exchange::LineCapabilities SimulatedLine{true, d2xx::CaptureMarks::BreaksAndErrors, false, 250'000,
                                                   protocol::WindowLine};

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityThroughEveryBackend,
    testing::Values(
        IdentityCase{"SerialPortByDescriptionReopened", Backend::SerialPort, By::Description, Outage::None,
                     Kind::PseudoTerminal, true, TerminalLine},
        IdentityCase{"SerialPortByDescriptionAnotherTerminalTookIt", Backend::SerialPort, By::Description,
                     Outage::OnlyAnotherBack, Kind::PseudoTerminal, false, TerminalLine},
        IdentityCase{"SerialPortByPortNameReopened", Backend::SerialPort, By::PortName, Outage::None,
                     Kind::PseudoTerminal, true, TerminalLine},
        IdentityCase{"SerialPortByPortNameAnotherTerminalTookIt", Backend::SerialPort, By::PortName,
                     Outage::OnlyAnotherBack, Kind::PseudoTerminal, false, TerminalLine},

        IdentityCase{"VendorByDescriptionReopened", Backend::VendorLibrary, By::Description, Outage::None,
                     Kind::SerialNumber, true, VendorChip},
        IdentityCase{"VendorByDescriptionBackWithAnother", Backend::VendorLibrary, By::Description,
                     Outage::OwnBackWithAnother, Kind::SerialNumber, true, VendorChip},
        IdentityCase{"VendorByDescriptionOnlyAnotherBack", Backend::VendorLibrary, By::Description,
                     Outage::OnlyAnotherBack, Kind::SerialNumber, false, VendorChip},
        IdentityCase{"VendorBySerialNumberReopened", Backend::VendorLibrary, By::SerialNumber, Outage::None,
                     Kind::SerialNumber, true, VendorChip},
        IdentityCase{"VendorBySerialNumberBackWithAnother", Backend::VendorLibrary, By::SerialNumber,
                     Outage::OwnBackWithAnother, Kind::SerialNumber, true, VendorChip},
        IdentityCase{"VendorBySerialNumberOnlyAnotherBack", Backend::VendorLibrary, By::SerialNumber,
                     Outage::OnlyAnotherBack, Kind::SerialNumber, false, VendorChip},

        IdentityCase{"SimulatedByDescriptionReopened", Backend::SimulatedBySerialNumber, By::Description,
                     Outage::None, Kind::SerialNumber, true, SimulatedLine},
        IdentityCase{"SimulatedByDescriptionBackWithAnother", Backend::SimulatedBySerialNumber, By::Description,
                     Outage::OwnBackWithAnother, Kind::SerialNumber, true, SimulatedLine},
        IdentityCase{"SimulatedByDescriptionOnlyAnotherBack", Backend::SimulatedBySerialNumber, By::Description,
                     Outage::OnlyAnotherBack, Kind::SerialNumber, false, SimulatedLine},
        IdentityCase{"SimulatedBySerialNumberBackWithAnother", Backend::SimulatedBySerialNumber, By::SerialNumber,
                     Outage::OwnBackWithAnother, Kind::SerialNumber, true, SimulatedLine},
        IdentityCase{"SimulatedBySerialNumberOnlyAnotherBack", Backend::SimulatedBySerialNumber, By::SerialNumber,
                     Outage::OnlyAnotherBack, Kind::SerialNumber, false, SimulatedLine},

        // No serial number: known by the USB port it is plugged into, so the
        // other under its description, first in the list, is not it.
        IdentityCase{"SimulatedUsbPathByDescriptionReopened", Backend::SimulatedByUsbPath, By::Description,
                     Outage::None, Kind::UsbPath, true, SimulatedLine},
        IdentityCase{"SimulatedUsbPathByDescriptionBackWithAnother", Backend::SimulatedByUsbPath, By::Description,
                     Outage::OwnBackWithAnother, Kind::UsbPath, true, SimulatedLine},
        IdentityCase{"SimulatedUsbPathByDescriptionOnlyAnotherBack", Backend::SimulatedByUsbPath, By::Description,
                     Outage::OnlyAnotherBack, Kind::UsbPath, false, SimulatedLine},
        IdentityCase{"SimulatedByUsbPathBackWithAnother", Backend::SimulatedByUsbPath, By::UsbPath,
                     Outage::OwnBackWithAnother, Kind::UsbPath, true, SimulatedLine},
        IdentityCase{"SimulatedByUsbPathOnlyAnotherBack", Backend::SimulatedByUsbPath, By::UsbPath,
                     Outage::OnlyAnotherBack, Kind::UsbPath, false, SimulatedLine}),
    [](const testing::TestParamInfo<IdentityCase>& p) { return std::string(p.param.name); });

// ---- A line the port refuses ------------------------------------------------

// A pseudo-terminal takes no parity, no 7 data bits and no RS-485 mode: the
// open says what was refused, and leaves the port closed.
TEST(LineRefused, TheOpenSaysWhatThePortRefusedAndClosesIt) {
  struct Case {
    const char* framing;
    protocol::Direction direction;
    std::string refused;
  };
  const Case cases[] = {
      {"8E1", protocol::Direction::Auto, "the port refused the framing 8E1: "},
      {"7N2", protocol::Direction::Auto, "the port refused the framing 7N2: "},
      {"8N2", protocol::Direction::Kernel, "the port refused its direction control: "},
  };
  const std::string why[] = {"even parity: ", "7 data bits: ", "has no RS-485 mode"};
  const Terminal terminal;
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend([] { return std::vector<d2xx::SerialPortDescription>{}; }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.framing);
    protocol::LineSetting line;
    protocol::ApplyFraming(line, *protocol::ParseFraming(c.framing));
    exchange::AdapterSession session(terminal.Node(), line, exchange::DriverDirection(c.direction, {}, {}));
    const exchange::FirstFailure failure;
    const exchange::AdapterOpened opened = session.Open();
    EXPECT_EQ(opened.result, AdapterOpen::Refused);
    EXPECT_EQ(opened.refusal.rfind(terminal.Node() + ": " + c.refused, 0), 0u) << opened.refusal;
    EXPECT_NE(opened.refusal.find(why[i]), std::string::npos) << opened.refusal;
    EXPECT_FALSE(session.IsOpen());
    // The refusal is the open's answer, not a failure left for the caller.
    EXPECT_FALSE(failure.Failed());
    std::string error;
    EXPECT_FALSE(session.OpenFor(error));
    EXPECT_EQ(error, opened.refusal);
  }
  d2xx::InstallBackend(nullptr);
}

}  // namespace
