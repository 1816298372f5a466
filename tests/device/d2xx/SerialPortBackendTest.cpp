// The serial-port backend's own rules: which ports are adapters and in what
// order, the divisor's baud rate, and the line codes, checked on the terminal
// itself; and its reads, which take the line's bytes in by themselves.

#include <gtest/gtest.h>
#include <termios.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "device/iotst.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Frames.h"
#include "tools/rs485-bus-sim/PtyBus.h"
#include "ui/SendCommand.h"

namespace {

using d2xx::SerialPortDescription;
using testsupport::BoxRecorder;
using Ports = std::vector<SerialPortDescription>;
using Texts = std::vector<std::string>;

constexpr std::uint16_t OtherVendor = 0x067B;

// Builds a port that passes the vendor filter. Without a location it gets "/dev/" plus its name;
// tests that really open the port pass the path of a simulated bus instead.
SerialPortDescription Ftdi(std::string name, std::string description, std::string location = {}) {
  if (location.empty()) location = "/dev/" + name;
  return {name, location, std::move(description), d2xx::FtdiVendorId};
}

// Keeps the order of the ports, so one comparison of the result checks both which ports were
// selected and how they were sorted.
std::vector<std::string> Descriptions(const Ports& ports) {
  std::vector<std::string> out;
  for (const auto& p : ports) out.push_back(p.description);
  return out;
}

// ---- Listing ----------------------------------------------------------------

TEST(AdapterListing, KeepsFtdiPortsInPortNameOrder) {
  struct Case {
    const char* name;
    Ports ports;
    Texts expected;
  };
  // The vendor number alone decides what is kept, so ttyACM0 stays in while a port with another
  // vendor or none is dropped. A plain text sort would put ttyUSB10 before ttyUSB2. The case of
  // equal descriptions shows only that neither is merged away, since its result reads the same in
  // both orders.
  const Case cases[] = {
      {"none", {}, {}},
      {"others are left out",
       {{"ttyS0", "/dev/ttyS0", "", std::nullopt},
        {"ttyUSB1", "/dev/ttyUSB1", "USB-Serial Controller", OtherVendor},
        Ftdi("ttyUSB0", "FT232R USB UART")},
       {"FT232R USB UART"}},
      {"numbers in names compare as numbers",
       {Ftdi("ttyUSB10", "ten"), Ftdi("ttyUSB2", "two"), Ftdi("ttyUSB1", "one"), Ftdi("ttyACM0", "acm")},
       {"acm", "one", "two", "ten"}},
      {"equal descriptions stay apart",
       {Ftdi("ttyUSB1", "FT232R USB UART"), Ftdi("ttyUSB0", "FT232R USB UART")},
       {"FT232R USB UART", "FT232R USB UART"}},
      {"descriptions pass byte for byte",
       {Ftdi("ttyUSB0", "\xD0\x90\xD0\xB4\xD0\xB0\xD0\xBF\xD1\x82\xD0\xB5\xD1\x80"), Ftdi("ttyUSB1", "")},
       {"\xD0\x90\xD0\xB4\xD0\xB0\xD0\xBF\xD1\x82\xD0\xB5\xD1\x80", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Descriptions(d2xx::SelectAdapters(c.ports)), c.expected);
  }
}

// Puts a backend behind D2XXUnit whose port list is the fixture's own. A test plugs an adapter in
// by changing ports_, and listings_ tells how often the backend asked for the list.
class ListingThroughTheDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend([this] {
      ++listings_;
      return ports_;
    }));
  }
  // The lister holds a pointer to this fixture, so the backend has to go before the fixture's
  // members do.
  void TearDown() override { d2xx::InstallBackend(nullptr); }

  Ports ports_;
  int listings_ = 0;
  BoxRecorder boxes_;
};

TEST_F(ListingThroughTheDriver, CountTakesAFreshListAndDescriptionsComeFromIt) {
  ports_ = {Ftdi("ttyUSB1", "B"), Ftdi("ttyUSB0", "A")};
  ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceCount, 2);
  EXPECT_EQ(listings_, 1);

  // A port that appears now is seen at the next count, not before.
  ports_.push_back(Ftdi("ttyUSB2", "C"));
  // Index 0 is "A" although "B" was put in first, because ttyUSB0 sorts before ttyUSB1.
  ASSERT_EQ(D2XXUnit::GetFTDeviceDescription(0), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceDescription, "A");
  // The last count saw two ports, so index 2 is past its end. The call fails without listing
  // again, and it is the source of the single message box checked at the end.
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(2), d2xx::status::DeviceNotFound);
  EXPECT_EQ(listings_, 1);

  ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceCount, 3);
  ASSERT_EQ(D2XXUnit::GetFTDeviceDescription(2), d2xx::status::Ok);
  EXPECT_EQ(D2XXUnit::DeviceDescription, "C");
  EXPECT_EQ(boxes_.Texts(), Texts{"GetFTDeviceDescription - Device not found..."});
}

TEST_F(ListingThroughTheDriver, MoreAdaptersThanSlotsFillEverySlotInOrder) {
  constexpr int Adapters = 25;
  // Adds the ports from 24 down to 0, so the slots come out right only if the list is sorted, and
  // sorted by number: as text, ttyUSB10 would come before ttyUSB2.
  for (int i = Adapters - 1; i >= 0; --i) ports_.push_back(Ftdi("ttyUSB" + std::to_string(i), "FT" + std::to_string(i)));
  iotst::DeviceSlots list;
  iotst::BuildDeviceList(list);
  // The count stays at the full 25 even if there are fewer slots; only the list is cut short.
  EXPECT_EQ(D2XXUnit::DeviceCount, Adapters);
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], "FT" + std::to_string(i));
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

TEST_F(ListingThroughTheDriver, DescriptionLongerThanTheBufferIsCut) {
  ports_ = {Ftdi("ttyUSB0", std::string(80, 'd'))};
  ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), d2xx::status::Ok);
  ASSERT_EQ(D2XXUnit::GetFTDeviceDescription(0), d2xx::status::Ok);
  // One byte of the buffer goes to the terminating zero, so one character less than its size
  // survives.
  EXPECT_EQ(D2XXUnit::DeviceDescription, std::string(d2xx::DescriptionBufferSize - 1, 'd'));
}

TEST_F(ListingThroughTheDriver, EqualDescriptionsOpenTheFirstInPortOrder) {
  bussim::PtyBus first({5});
  bussim::PtyBus second({5});
  // The bus named second is put in first but under the higher port number. ttyUSB3 sorts before
  // ttyUSB7, so the shared description has to lead to the bus named first.
  ports_ = {Ftdi("ttyUSB7", "FT232R USB UART", second.PortPath()), Ftdi("ttyUSB3", "FT232R USB UART", first.PortPath())};
  const auto request = testsupport::PutRequest(5, 1, 1, 1, 0, {});
  ui::SelectedDevice = "FT232R USB UART";
  ui::ExchangeFrame();
  EXPECT_EQ(boxes_.Texts(), Texts{});
  // The break reaches a terminal as one 00 byte, right before the frame.
  std::vector<std::uint8_t> sent{0x00};
  sent.insert(sent.end(), request.begin(), request.end());
  EXPECT_EQ(first.Received(), sent);
  EXPECT_EQ(second.Received(), std::vector<std::uint8_t>{});
}

// A port listing opens thousands of files: a Send lists only when the last
// count's list cannot name its adapter, and never for a port path.
TEST_F(ListingThroughTheDriver, OpenListsOnlyForADescriptionTheLastCountDidNotSee) {
  bussim::PtyBus bus({5});
  ports_ = {Ftdi("ttyUSB0", "A", bus.PortPath())};
  ASSERT_EQ(D2XXUnit::GetFTDeviceCount(), d2xx::status::Ok);
  ASSERT_EQ(listings_, 1);
  struct Case {
    const char* what;
    std::string name;
    d2xx::FT_STATUS status;
    int listings;  // new listings the open takes
  };
  // The order matters: "A" is in the list of the count above, while "B" and "Z" are not and cost
  // one listing each. "Z" pays for its listing and still fails, and a path costs none whether it
  // exists or not.
  const Case cases[] = {
      {"port path", bus.PortPath(), d2xx::status::Ok, 0},
      {"missing port path", "/dev/ttyRS485-none", d2xx::status::DeviceNotFound, 0},
      {"adapter of the last count", "A", d2xx::status::Ok, 0},
      {"adapter plugged in since", "B", d2xx::status::Ok, 1},
      {"unknown description", "Z", d2xx::status::DeviceNotFound, 1},
  };
  // Added after the count, so that the count's list holds "A" alone.
  ports_.push_back(Ftdi("ttyUSB1", "B", bus.PortPath()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = listings_;
    EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(c.name), c.status);
    EXPECT_EQ(listings_ - before, c.listings);
    // Three of the cases open the same terminal, so each has to let go of the port before the next
    // one starts.
    D2XXUnit::CloseDevice();
  }
  // The count's list still answers for the indexes it gave.
  EXPECT_EQ(D2XXUnit::GetFTDeviceDescription(1), d2xx::status::DeviceNotFound);
}

TEST(SystemListing, AskedOnlyWhenAUsbDeviceOfTheVendorIsAttached) {
  char pattern[] = "/tmp/rs485-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // Makes a device folder; a null vendor leaves out the idVendor file, as for the interface folder
  // 1-1:1.0, which the search has to pass over without failing.
  const auto device = [&](const std::string& name, const char* vendor) {
    std::filesystem::create_directories(root / "bus/usb/devices" / name);
    if (vendor != nullptr) std::ofstream(root / "bus/usb/devices" / name / "idVendor") << vendor << "\n";
  };
  // The answer has three values: nothing when the tree cannot tell, as with this empty root, false
  // when there is a bus folder but no matching device, and true on a match.
  EXPECT_EQ(d2xx::UsbVendorPresent(root.string(), d2xx::FtdiVendorId), std::nullopt) << "no device tree";
  std::filesystem::create_directories(root / "bus");
  EXPECT_EQ(d2xx::UsbVendorPresent(root.string(), d2xx::FtdiVendorId), false) << "no USB bus";
  device("usb1", "1d6b");
  device("1-1:1.0", nullptr);
  device("1-2", "067b");
  EXPECT_EQ(d2xx::UsbVendorPresent(root.string(), d2xx::FtdiVendorId), false);
  device("1-3", "0403");
  EXPECT_EQ(d2xx::UsbVendorPresent(root.string(), d2xx::FtdiVendorId), true);
  std::filesystem::remove_all(root);
}

TEST(SystemListing, ListsAgainOnlyWhenThePortsChanged) {
  int listings = 0;
  // Stands for the state of the ports. The lister compares it with the one of its last listing and
  // gives the kept list back while they are equal.
  std::optional<std::string> signature = "a";
  const d2xx::PortLister lister = d2xx::ListingOnChange(
      [&] {
        ++listings;
        return Ports{Ftdi("ttyUSB0", "FT" + std::to_string(listings))};
      },
      [&] { return signature; });
  EXPECT_EQ(Descriptions(lister()), Texts{"FT1"});
  EXPECT_EQ(Descriptions(lister()), Texts{"FT1"});
  signature = "b";
  EXPECT_EQ(Descriptions(lister()), Texts{"FT2"});
  EXPECT_EQ(Descriptions(lister()), Texts{"FT2"});
  // No way to tell: every call lists.
  signature.reset();
  // Two missing signatures in a row do not count as equal, so both calls list, which brings the
  // total to four.
  EXPECT_EQ(Descriptions(lister()), Texts{"FT3"});
  EXPECT_EQ(Descriptions(lister()), Texts{"FT4"});
  EXPECT_EQ(listings, 4);
}

TEST(SystemListing, FirstListingStartsAtOnceAndServesTheFirstCall) {
  // Atomic because a listing started early may run on another thread than the test's.
  std::atomic<int> listings = 0;
  std::optional<std::string> signature = "a";
  const d2xx::PortLister lister = d2xx::ListingOnChange(
      [&] {
        ++listings;
        return Ports{Ftdi("ttyUSB0", "FT" + std::to_string(listings.load()))};
      },
      [&] { return signature; }, d2xx::Start::Now);
  // The early listing is the one handed out here, and the second call reuses it: one listing
  // serves both.
  EXPECT_EQ(Descriptions(lister()), Texts{"FT1"});
  EXPECT_EQ(Descriptions(lister()), Texts{"FT1"});
  // A port that came while the first listing ran is not missed.
  const d2xx::PortLister changed = d2xx::ListingOnChange(
      [&] {
        ++listings;
        return Ports{Ftdi("ttyUSB0", "FT" + std::to_string(listings.load()))};
      },
      [&] { return signature; }, d2xx::Start::Now);
  // The early listing of this lister was FT2, begun under signature "a". The first call finds "b",
  // drops that result and lists again, so FT3 comes out and the total is three.
  signature = "b";
  EXPECT_EQ(Descriptions(changed()), Texts{"FT3"});
  EXPECT_EQ(listings, 3);
}

TEST_F(ListingThroughTheDriver, EmptyNameOpensNothing) {
  EXPECT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(""), d2xx::status::DeviceNotFound);
  // Stops here unless there is exactly one box, because the next line indexes it.
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_FALSE(boxes_.Boxes()[0].detail.empty());
}

// ---- Divisor ----------------------------------------------------------------

TEST(Divisor, GivesTheChipsRate) {
  struct Case {
    d2xx::USHORT divisor;
    std::optional<std::uint32_t> baud;
  };
  // The low 14 bits are the whole part and the top two add a fraction: 0x4000 a half, 0x8000 a
  // quarter, 0xC000 an eighth. The rate is 3,000,000 over that sum, rounded to nearest: 26 gives
  // 115,384.6, so 115,385. Whole parts 0 and 1 are special: alone they mean 3,000,000 and
  // 2,000,000 baud, and with a fraction they give no rate.
  const Case cases[] = {
      {0, 3'000'000},      {1, 2'000'000},         {2, 1'500'000},           {12, 250'000},
      {26, 115'385},       {312, 9'615},           {0x3FFF, 183},            {12 | 0x4000, 240'000},  // 12.5
      {12 | 0x8000, 244'898},                                                                           // 12.25
      {12 | 0xC000, 247'423},                                                                           // 12.125
      {0 | 0x4000, std::nullopt}, {1 | 0x8000, std::nullopt}, {2 | 0xC000, 1'411'765},                  // 2.125
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    EXPECT_EQ(d2xx::BaudRateForDivisor(c.divisor), c.baud);
  }
}

// ---- Line settings on the terminal ------------------------------------------

class LineSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list can stay empty because the port is opened by its path, which needs no listing.
    d2xx::InstallBackend(d2xx::MakeSerialPortBackend([] { return Ports{}; }));
    ASSERT_EQ(D2XXUnit::Open_USB_Device_By_Device_Description(bus_.PortPath()), d2xx::status::Ok);
  }
  void TearDown() override {
    // The handle belongs to the installed backend, so the device is closed while that backend is
    // still there.
    D2XXUnit::CloseDevice();
    d2xx::InstallBackend(nullptr);
  }

  bussim::PtyBus bus_{{}};
  BoxRecorder boxes_;
};

TEST_F(LineSettings, DivisorSetsAndKeepsTheRate) {
  // These stand for 250,000, 3,000,000, 2,000,000 and 247,423 baud. Linux termios has no named
  // speed for the first and the last, so the port has to accept free rates as well.
  for (const d2xx::USHORT divisor : {d2xx::USHORT{12}, d2xx::USHORT{0}, d2xx::USHORT{1}, d2xx::USHORT{12 | 0xC000}}) {
    SCOPED_TRACE(divisor);
    EXPECT_EQ(d2xx::FT_SetDivisor(D2XXUnit::DeviceHandle, divisor), d2xx::status::Ok);
  }
  const d2xx::Result refused = d2xx::FT_SetDivisor(D2XXUnit::DeviceHandle, 1 | 0x4000);
  EXPECT_EQ(refused, d2xx::status::InvalidBaudRate);
  EXPECT_FALSE(refused.detail.empty());
}

TEST_F(LineSettings, NoLatencyTimerQueryOnAPort) {
  // Any value but the usual start of zero would do: it shows that a refused query leaves the
  // caller's variable untouched.
  d2xx::UCHAR timer = 77;
  const d2xx::Result asked = d2xx::FT_GetLatencyTimer(D2XXUnit::DeviceHandle, &timer);
  EXPECT_EQ(asked, d2xx::status::NotSupported);
  EXPECT_EQ(asked.detail, d2xx::NotSupportedDetail);
  EXPECT_EQ(timer, 77);
  // The port is still open and usable.
  EXPECT_EQ(d2xx::FT_SetDivisor(D2XXUnit::DeviceHandle, 12), d2xx::status::Ok);
}

TEST(LineFormat, FollowsTheLibrarysCodes) {
  using d2xx::ParityMode;
  struct Case {
    d2xx::UCHAR word, stop, parity;
    std::optional<d2xx::LineFormat> format;
  };
  // Only word lengths 7 and 8 are taken. Stop code 0 means one stop bit and 2 means two, while 1
  // is refused; parity codes run from 0 to 4. One bad code is enough to refuse the whole set.
  const Case cases[] = {
      {8, 2, 0, d2xx::LineFormat{8, 2, ParityMode::None}}, {8, 0, 0, d2xx::LineFormat{8, 1, ParityMode::None}},
      {7, 0, 1, d2xx::LineFormat{7, 1, ParityMode::Odd}},  {7, 2, 2, d2xx::LineFormat{7, 2, ParityMode::Even}},
      {8, 0, 3, d2xx::LineFormat{8, 1, ParityMode::Mark}}, {8, 2, 4, d2xx::LineFormat{8, 2, ParityMode::Space}},
      {6, 2, 0, std::nullopt},  {9, 2, 0, std::nullopt},   {8, 1, 0, std::nullopt},
      {8, 3, 0, std::nullopt},  {8, 2, 5, std::nullopt},   {0, 0, 0, std::nullopt},
      {255, 255, 255, std::nullopt},
  };
  for (const Case& c : cases) {
    // The casts make the codes print as numbers; a UCHAR would be printed as a character.
    SCOPED_TRACE(testing::Message() << int(c.word) << "/" << int(c.stop) << "/" << int(c.parity));
    EXPECT_EQ(d2xx::LineFormatForCodes(c.word, c.stop, c.parity), c.format);
  }
}

TEST_F(LineSettings, StopBitsReachTheTerminal) {
  struct Case {
    d2xx::UCHAR stop;
    tcflag_t expected;
  };
  // Goes from two stop bits to one and back, so the flag has to be cleared as well as set. The
  // mask below also takes in PARENB, which has to stay off for parity code 0.
  for (const Case c : {Case{2, CS8 | CSTOPB}, Case{0, CS8}, Case{2, CS8 | CSTOPB}}) {
    SCOPED_TRACE(int(c.stop));
    EXPECT_EQ(d2xx::FT_SetDataCharacteristics(D2XXUnit::DeviceHandle, 8, c.stop, 0), d2xx::status::Ok);
    EXPECT_EQ(bus_.LineFlags() & (CSIZE | CSTOPB | PARENB), c.expected);
  }
}

TEST_F(LineSettings, UnknownCodeChangesNothing) {
  ASSERT_EQ(d2xx::FT_SetDataCharacteristics(D2XXUnit::DeviceHandle, 8, 2, 0), d2xx::status::Ok);
  const std::uint32_t before = bus_.LineFlags();
  struct Codes {
    d2xx::UCHAR word, stop, parity;
  };
  // Some sets mix good codes with a bad one: 7/0/255 has a valid word and stop code that differ
  // from the 8/2 in force, so applying them before checking the parity would show in the flags.
  for (const Codes c : {Codes{6, 2, 0}, Codes{9, 2, 0}, Codes{7, 1, 0}, Codes{8, 3, 0}, Codes{8, 2, 5},
                        Codes{7, 0, 255}, Codes{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << int(c.word) << "/" << int(c.stop) << "/" << int(c.parity));
    EXPECT_EQ(d2xx::FT_SetDataCharacteristics(D2XXUnit::DeviceHandle, c.word, c.stop, c.parity),
              d2xx::status::InvalidParameter);
    EXPECT_EQ(bus_.LineFlags(), before);
  }
}

// ---- Reads ------------------------------------------------------------------

class PortReads : public LineSettings {
 protected:
  // Reads until `count` bytes came, in reads of at most `piece`; what came.
  std::vector<std::uint8_t> ReadUpTo(std::size_t count, d2xx::DWORD piece) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(piece);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
      d2xx::DWORD waiting = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      if (d2xx::WaitForReceive(D2XXUnit::DeviceHandle, deadline, &waiting) != d2xx::status::Ok) break;
      // The wait reports Ok with nothing waiting when its deadline passes, so this is a quiet line
      // and not an error.
      if (waiting == 0) continue;
      // Asks for no more than is still missing, so bytes beyond count stay in the port for the
      // next call.
      const auto ask = static_cast<d2xx::DWORD>(std::min<std::size_t>(piece, count - got.size()));
      d2xx::DWORD read = 0;
      if (d2xx::FT_Read(D2XXUnit::DeviceHandle, chunk.data(), ask, &read) != d2xx::status::Ok) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + read);
    }
    return got;
  }
};

// Byte values depend on the position in the stream, so parts join up: Pattern(0, 500) followed by
// Pattern(500, 500) equals Pattern(0, 1000). They repeat after 251 bytes, which divides neither
// 500 nor 150, so a lost or doubled block of those sizes shifts what follows.
std::vector<std::uint8_t> Pattern(std::size_t from, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) * 7 % 251);
  return bytes;
}

// More comes than is read each time, so the port holds a growing backlog of
// what it took in, far past its buffer's length in all: every byte comes out
// once and in order.
TEST_F(PortReads, ALongStreamReadInSmallPiecesComesWholeAndInOrder) {
  // Each round speaks 500 bytes and reads 450, so the backlog grows by 50 a round, to 10,000 after
  // 200 rounds out of 100,000 spoken.
  constexpr std::size_t Spoken = 500;
  constexpr std::size_t Rounds = 200;
  constexpr d2xx::DWORD Piece = 150;
  std::vector<std::uint8_t> got;
  for (std::size_t round = 0; round < Rounds; ++round) {
    bus_.Speak(Pattern(round * Spoken, Spoken));
    const std::vector<std::uint8_t> part = ReadUpTo(3 * Piece, Piece);
    got.insert(got.end(), part.begin(), part.end());
    // Stops at the first short round; otherwise the rounds after a loss could each wait out their
    // 5 seconds.
    ASSERT_EQ(got.size(), (round + 1) * 3 * Piece);
  }
  const std::vector<std::uint8_t> rest = ReadUpTo(Rounds * Spoken - got.size(), 4096);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), Rounds * Spoken);
  // Compared inside EXPECT_TRUE so that a failure does not print two vectors of 100,000 bytes.
  EXPECT_TRUE(got == Pattern(0, Rounds * Spoken)) << "bytes lost, doubled or out of order";
  d2xx::DWORD waiting = 99;
  EXPECT_EQ(d2xx::FT_GetQueueStatus(D2XXUnit::DeviceHandle, &waiting), d2xx::status::Ok);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

// The window's thread runs its event loop between Sends; the port's bytes
// stay the program's to read all the same, none taken in behind its back.
TEST_F(PortReads, BytesThatCameWhileTheEventLoopRanAreAllRead) {
  const std::vector<std::uint8_t> said = Pattern(0, 300);
  bus_.Speak(said);
  // The bytes have to be at the port before the loop starts, or the loop could end without having
  // had a chance to take them.
  ASSERT_TRUE(bus_.WaitDelivered(said.size(), std::chrono::seconds(5)));
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(ReadUpTo(said.size(), 4096), said);
  EXPECT_EQ(boxes_.Texts(), Texts{});
}

}  // namespace
