// The listing of every serial line against a small device tree the test
// builds, and the identity that tells a lost line from whatever takes its name.
#include "device/d2xx/serial/SerialLines.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A /sys with a tty class and the devices behind it.
class DeviceTree : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so the template has to be a
    // writable array, not a string literal.
    char pattern[] = "/tmp/rs485-sys-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Ends the text with a newline, as sysfs attributes do, so a reader has to strip it before
  // "FT1234AB" can compare equal.
  void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
  }
  // A tty whose device folder is `device` (under devices/), driven by `driver`.
  void Tty(const std::string& name, const std::string& device, const std::string& driver) {
    const fs::path dev = root / "devices" / device;
    fs::create_directories(dev);
    fs::create_directories(root / "class" / "tty" / name);
    fs::create_directory_symlink(dev, root / "class" / "tty" / name / "device");
    if (!driver.empty()) {
      fs::create_directories(root / "bus" / "drivers" / driver);
      // The driver's name is told by this path alone: a reader gets "ftdi_sio" from the last
      // component of the link's target.
      fs::create_directory_symlink(root / "bus" / "drivers" / driver, dev / "driver");
    }
  }
  void Usb(const std::string& path, const std::string& vendor, const std::string& product, const std::string& serial,
           const std::string& text) {
    const fs::path dev = root / "devices" / "usb1" / path;
    Write(dev / "idVendor", vendor);
    Write(dev / "idProduct", product);
    // A device without a serial number gets no file at all, not an empty one.
    if (!serial.empty()) Write(dev / "serial", serial);
    Write(dev / "product", text);
  }

  fs::path root;
};

TEST_F(DeviceTree, ListsEveryKindOfAdapterWithWhatTellsThemApart) {
  Usb("1-1.2", "0403", "6001", "FT1234AB", "FT232R USB UART");
  // The USB attributes sit two folders above this device folder, but only one above the folder of
  // ttyACM0, so the lookup has to climb until it finds them rather than go up a fixed number of
  // levels.
  Tty("ttyUSB0", "usb1/1-1.2/1-1.2:1.0/ttyUSB0", "ftdi_sio");
  Usb("1-1.4", "1a86", "7523", "", "USB Serial");
  Tty("ttyUSB10", "usb1/1-1.4/1-1.4:1.0/ttyUSB10", "ch341");
  Usb("1-1.5", "10c4", "ea60", "0001", "CP2102 USB to UART Bridge Controller");
  Tty("ttyUSB2", "usb1/1-1.5/1-1.5:1.0/ttyUSB2", "cp210x");
  Usb("1-1.6", "067b", "2303", "", "USB-Serial Controller");
  Tty("ttyUSB3", "usb1/1-1.6/1-1.6:1.0/ttyUSB3", "pl2303");
  Usb("1-1.3", "2341", "0043", "ABC", "RS485 Dongle");
  Tty("ttyACM0", "usb1/1-1.3/1-1.3:1.0", "cdc_acm");
  Tty("ttyAMA0", "platform/fe201000.serial", "uart-pl011");
  Tty("ttyS0", "platform/serial8250", "serial8250");
  // A virtual console: no device behind it.
  fs::create_directories(root / "class" / "tty" / "tty0");

  using d2xx::SerialLineInfo;
  // Numbers in names compare as numbers, so ttyUSB10 follows ttyUSB3. The vendor and product files
  // hold hexadecimal text: "0403" has to become 0x0403. Without a USB device both stay empty and
  // the description is made from name and driver, as in "ttyS0 (serial8250)".
  const std::vector<SerialLineInfo> want = {
      {"ttyACM0", "/dev/ttyACM0", "RS485 Dongle", "ABC", "1-1.3", 0x2341, 0x0043, "cdc_acm", false},
      {"ttyAMA0", "/dev/ttyAMA0", "ttyAMA0 (uart-pl011)", "", "", std::nullopt, std::nullopt, "uart-pl011", false},
      {"ttyS0", "/dev/ttyS0", "ttyS0 (serial8250)", "", "", std::nullopt, std::nullopt, "serial8250", true},
      {"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "FT1234AB", "1-1.2", 0x0403, 0x6001, "ftdi_sio", false},
      {"ttyUSB2", "/dev/ttyUSB2", "CP2102 USB to UART Bridge Controller", "0001", "1-1.5", 0x10c4, 0xea60, "cp210x",
       false},
      {"ttyUSB3", "/dev/ttyUSB3", "USB-Serial Controller", "", "1-1.6", 0x067b, 0x2303, "pl2303", false},
      {"ttyUSB10", "/dev/ttyUSB10", "USB Serial", "", "1-1.4", 0x1a86, 0x7523, "ch341", false},
  };
  const std::vector<SerialLineInfo> got = d2xx::ListSerialLines(root.string(), "/dev");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << want[i].portName;
}

TEST_F(DeviceTree, NoTtyClassListsNothing) { EXPECT_TRUE(d2xx::ListSerialLines(root.string(), "/dev").empty()); }

TEST_F(DeviceTree, IdentityIsTheSerialNumberElseTheUsbPath) {
  Usb("1-1.2", "0403", "6001", "FT1234AB", "FT232R USB UART");
  Tty("ttyUSB0", "usb1/1-1.2/1-1.2:1.0/ttyUSB0", "ftdi_sio");
  Usb("1-1.4", "1a86", "7523", "", "USB Serial");
  Tty("ttyUSB1", "usb1/1-1.4/1-1.4:1.0/ttyUSB1", "ch341");
  // The serial number wins although this adapter has a USB path too; the path 1-1.4 serves the
  // second adapter because that one has no serial file.
  EXPECT_EQ(d2xx::LineIdentity(root.string(), {"/dev/ttyUSB0", 0}), d2xx::AdapterIdentity::SerialNumber("FT1234AB"));
  EXPECT_EQ(d2xx::LineIdentity(root.string(), {"/dev/ttyUSB1", 0}), d2xx::AdapterIdentity::UsbPath("1-1.4"));
}

// A terminal made after the lost one closed may get its number: it is
// another terminal all the same.
TEST(PtyIdentity, AFreedNumberTakenAgainIsAnotherTerminal) {
  const auto make = [] {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    return master;
  };
  int master = make();
  // ptsname returns a static buffer that the later call overwrites, so the name is copied into a
  // string.
  const std::string name = ptsname(master);
  const d2xx::Expected<d2xx::SerialLine> line = d2xx::CheckSerialLine(name);
  ASSERT_TRUE(line.Ok()) << line.Failure();
  const d2xx::AdapterIdentity first = d2xx::LineIdentity("/sys", *line);
  EXPECT_EQ(first.Of(), d2xx::AdapterIdentity::Kind::PseudoTerminal);
  // Asking twice about the living terminal has to give one answer, otherwise the inequality at the
  // end would prove nothing.
  EXPECT_EQ(d2xx::LineIdentity("/sys", *line), first);
  close(master);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  master = make();
  // The system picks the number, and another process may have taken the freed one. Without the
  // same name there is nothing to compare, so the test is skipped, not failed.
  if (ptsname(master) != name) {
    close(master);
    GTEST_SKIP() << "the system gave the new terminal another number";
  }
  const d2xx::Expected<d2xx::SerialLine> again = d2xx::CheckSerialLine(name);
  ASSERT_TRUE(again.Ok()) << again.Failure();
  EXPECT_NE(d2xx::LineIdentity("/sys", *again), first);
  close(master);
}

}  // namespace
