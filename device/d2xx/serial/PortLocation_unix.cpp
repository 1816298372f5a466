#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "device/d2xx/serial/PortLocation.h"
#include "device/d2xx/serial/SerialLines.h"
#include "device/d2xx/serial/SystemError.h"

namespace d2xx {
namespace {

// Terminal drivers whose devices are serial lines. The console, the virtual
// terminals and the pseudo-terminal masters are terminals too, but nothing
// sits on the far side of them that could be on a bus.
bool IsSerialDriverType(const std::string& type) { return type == "serial" || type == "pty:slave"; }

// True when /proc/tty/drivers names a serial-line driver for this device
// number; nothing when that table cannot be read.
std::optional<bool> KnownSerialDevice(unsigned major, unsigned minor) {
  std::ifstream drivers("/proc/tty/drivers");
  if (!drivers) return std::nullopt;
  // Each line: driver name, node prefix, major, minor or minor range, type.
  std::string line;
  while (std::getline(drivers, line)) {
    std::istringstream fields(line);
    std::string name, node, minors, type;
    unsigned lineMajor = 0;
    if (!(fields >> name >> node >> lineMajor >> minors >> type)) continue;
    if (lineMajor != major || !IsSerialDriverType(type)) continue;
    unsigned first = 0, last = 0;
    const auto dash = minors.find('-');
    try {
      first = static_cast<unsigned>(std::stoul(minors.substr(0, dash)));
      last = dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(minors.substr(dash + 1)));
    } catch (const std::exception&) {
      continue;
    }
    if (minor >= first && minor <= last) return true;
  }
  return false;
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

constexpr const char* DeviceFolder = "/dev";

}  // namespace

std::string TypedPortLocation(const std::string& name) {
  // Names that are not absolute are looked up under /dev ("ttyUSB0",
  // "pts/3"), never in the working directory.
  if (name.front() == '/') return name;
  return "/dev/" + name;
}

bool IsPortPath(const std::string& name) { return !name.empty() && name.front() == '/'; }

std::optional<std::string> PortSetSignature() {
  // Device nodes are made and removed in /dev as adapters come and go, and
  // each change stamps the folder.
  struct stat info {};
  if (stat(DeviceFolder, &info) != 0) return std::nullopt;
  return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "/" +
         std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

std::optional<bool> UsbVendorPresent(const std::string& sysfsRoot, std::uint16_t vendor) {
  // Without the bus folder the device tree is not there to ask.
  if (access((sysfsRoot + "/bus").c_str(), F_OK) != 0) return std::nullopt;
  const std::string devices = sysfsRoot + "/bus/usb/devices";
  struct CloseFolder {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, CloseFolder> folder(opendir(devices.c_str()));
  if (folder == nullptr) {
    if (errno == ENOENT) return false;  // no USB bus at all
    return std::nullopt;
  }
  while (const dirent* entry = readdir(folder.get())) {
    if (entry->d_name[0] == '.') continue;
    // Interfaces ("1-1:1.0") have no vendor of their own.
    if (AttributeHexId(devices + "/" + entry->d_name + "/idVendor") == vendor) return true;
  }
  return false;
}

Expected<SerialLine> CheckSerialLine(const std::string& location) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(location.c_str(), nullptr), &std::free);
  struct stat info {};
  if (resolved == nullptr || stat(resolved.get(), &info) != 0) {
    return SystemFailure(status::DeviceNotFound, location, errno);
  }
  if (!S_ISCHR(info.st_mode)) return {status::DeviceNotFound, location + " is not a serial port"};
  const std::optional<bool> serial = KnownSerialDevice(major(info.st_rdev), minor(info.st_rdev));
  if (serial.has_value() && !*serial) return {status::DeviceNotFound, location + " is not a serial port"};
  return SerialLine{resolved.get(), info.st_rdev};
}

Result CheckOpenedLine(std::intptr_t nativeHandle, const SerialLine& line, const std::string& location) {
  // The name may have been pointed elsewhere between the check and the open:
  // what counts is the device behind the descriptor.
  struct stat info {};
  if (fstat(static_cast<int>(nativeHandle), &info) != 0) {
    return SystemFailure(status::DeviceNotOpened, location, errno);
  }
  if (!S_ISCHR(info.st_mode) || info.st_rdev != line.device) {
    return {status::DeviceNotOpened,
            location + " changed while it was opened: the port opened is not the serial line that was checked"};
  }
  return status::Ok;
}

bool LineHungUp(std::intptr_t nativeHandle) {
  pollfd line{static_cast<int>(nativeHandle), 0, 0};
  return poll(&line, 1, 0) == 1 && (line.revents & POLLHUP) != 0;
}

Expected<LineWait> WaitReadable(std::intptr_t nativeHandle, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd line{static_cast<int>(nativeHandle), POLLIN, 0};
    const int ready = ppoll(&line, 1, &timeout, nullptr);
    if (ready > 0) return LineWait::Ready;  // bytes, a hang-up or an error: the next read says which
    if (ready == 0) return LineWait::TimedOut;
    if (errno != EINTR) return SystemFailure(status::IoError, {}, errno);
  }
}

std::string PermissionAdvice(const std::string& location) {
  // Refused although the user may use the node: someone else holds the port.
  if (access(location.c_str(), R_OK | W_OK) == 0) return "Another program is using the port.";
  struct stat info {};
  if (stat(location.c_str(), &info) != 0) return {};
  // Joining the node's group helps only where its mode lets that group read
  // and write, and never for root's group.
  constexpr mode_t GroupReadWrite = S_IRGRP | S_IWGRP;
  if ((info.st_mode & GroupReadWrite) == GroupReadWrite && info.st_gid != 0) {
    return "To use " + location + ", the user must be a member of the group \"" + GroupName(info.st_gid) +
           "\" that owns it (then log in again).";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "Only its owner \"" + UserName(info.st_uid) + "\" may use " + location + ": its permissions (" + mode +
         ") let no group in.";
}

}  // namespace d2xx
