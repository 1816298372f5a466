#include "device/d2xx/serial/SerialPortBackend.h"

#include <QFile>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <algorithm>
#include <future>
#include <limits>

#include "device/d2xx/Divisor.h"
#include "device/d2xx/OpenName.h"
#include "device/d2xx/serial/BaudReadBack.h"
#include "device/d2xx/DirectedLine.h"
#include "device/d2xx/serial/LineDirection.h"
#include "device/d2xx/serial/PortIo.h"
#include "device/d2xx/serial/QtPort.h"
#include "device/d2xx/serial/SerialLines.h"
#include "device/d2xx/serial/SerialCapture.h"

namespace d2xx {
namespace {

// Where the system shows its devices.
constexpr const char* SystemDeviceTree = "/sys";

const char* ParityName(ParityMode mode) {
  switch (mode) {
    case ParityMode::Odd: return "odd";
    case ParityMode::Even: return "even";
    case ParityMode::Mark: return "mark";
    case ParityMode::Space: return "space";
    case ParityMode::None: break;
  }
  return "no";
}

QSerialPort::Parity QtParity(ParityMode mode) {
  switch (mode) {
    case ParityMode::Odd: return QSerialPort::OddParity;
    case ParityMode::Even: return QSerialPort::EvenParity;
    case ParityMode::Mark: return QSerialPort::MarkParity;
    case ParityMode::Space: return QSerialPort::SpaceParity;
    case ParityMode::None: break;
  }
  return QSerialPort::NoParity;
}

constexpr const char* UnconvertibleName =
    ": the name has bytes that are not UTF-8 text, and the port cannot be opened under it";

// The port's calls under direction control: the exchange's own (RTS, break,
// write), the system's for the rest. A pseudo-terminal has no modem lines:
// RTS is left alone there, and it has no RS-485 mode.
class PortLine final : public LineControl {
 public:
  PortLine(PortIo& io, std::intptr_t handle, bool pseudoTerminal)
      : io_(io), handle_(handle), pseudoTerminal_(pseudoTerminal) {}

  Result SetRts(bool high) override {
    if (pseudoTerminal_) return status::Ok;
    return io_.SetRts(high);
  }
  // A pseudo-terminal carries no break: it gets the 0x00 byte a port reads
  // for one, as the break ends, right before the frame that follows.
  Result SetBreak(bool on) override {
    if (!pseudoTerminal_) return io_.SetBreak(on);
    const bool ending = breakHeld_ && !on;
    breakHeld_ = on;
    if (!ending) return status::Ok;
    DWORD written = 0;
    return io_.Write(&BreakByte, 1, written);
  }
  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    return io_.Write(data, count, written);
  }
  Result Drain() override { return DrainOutput(handle_); }
  Result TransmitterEmpty(bool& empty) override { return QueryTransmitterEmpty(handle_, empty); }
  Result SetRs485(const Rs485Mode& mode) override {
    if (pseudoTerminal_) return {status::NotSupported, "a pseudo-terminal has no RS-485 mode"};
    return SetKernelRs485(handle_, mode);
  }

 private:
  static constexpr std::uint8_t BreakByte = 0x00;

  PortIo& io_;
  std::intptr_t handle_;
  bool pseudoTerminal_;
  bool breakHeld_ = false;
};

// One open port. Destroying it closes the port and releases its lock, so a
// device dropped without Close() leaves nothing held. It has no latency-timer
// query: the kernel driver shows that timer in sysfs, where the workbench reads
// it without opening the port.
class SerialDevice final : public OpenDevice {
 public:
  SerialDevice(std::unique_ptr<QSerialPort> port, std::unique_ptr<PortIo> io, const std::string& driver,
               bool pseudoTerminal)
      : port_(std::move(port)),
        io_(std::move(io)),
        line_(*io_, NativeHandle(*port_), pseudoTerminal),
        directed_(line_, driver.empty() ? "unknown" : driver),
        pseudoTerminal_(pseudoTerminal) {}
  ~SerialDevice() override {
    if (port_) directed_.Release();
  }
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  Result SetDivisor(USHORT divisor) override {
    const std::optional<std::uint32_t> rate = BaudRateForDivisor(divisor);
    if (!rate) return {status::InvalidBaudRate, "The adapter has no rate for divisor " + std::to_string(divisor)};
    ClearError(*port_);
    if (!port_->setBaudRate(static_cast<qint32>(*rate))) {
      return {status::InvalidBaudRate,
              "The port refused " + std::to_string(*rate) + " baud: " + port_->errorString().toStdString()};
    }
    const std::optional<std::uint32_t> actual = ReadBackBaudRate(NativeHandle(*port_));
    if (!actual || *actual != *rate) {
      return {status::InvalidBaudRate, "The port did not keep " + std::to_string(*rate) + " baud" +
                                           (actual ? " (it runs at " + std::to_string(*actual) + ")" : "")};
    }
    baud_ = *actual;
    directed_.SetCharacterTime(CharacterTime(characterBits_, baud_));
    return status::Ok;
  }

  // Any rate the port's driver keeps, not only the chip's divisors.
  Result SetBaudRate(DWORD baud, DWORD& actual) override {
    ClearError(*port_);
    if (!port_->setBaudRate(static_cast<qint32>(std::min<DWORD>(baud, std::numeric_limits<qint32>::max())))) {
      return {status::InvalidBaudRate,
              "The port refused " + std::to_string(baud) + " baud: " + port_->errorString().toStdString()};
    }
    const std::optional<std::uint32_t> kept = ReadBackBaudRate(NativeHandle(*port_));
    if (!kept || !RateWithin(baud, *kept, BaudTolerancePermille)) {
      return {status::InvalidBaudRate, "The port did not keep " + std::to_string(baud) + " baud" +
                                           (kept ? " (it runs at " + std::to_string(*kept) + ")" : "")};
    }
    actual = *kept;
    baud_ = *kept;
    directed_.SetCharacterTime(CharacterTime(characterBits_, baud_));
    return status::Ok;
  }

  AdapterIdentity Identity() const override { return identity_; }
  void SetIdentity(AdapterIdentity identity) { identity_ = std::move(identity); }
  LineTraits Traits() const override { return {!pseudoTerminal_, !pseudoTerminal_}; }

  Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override {
    const std::optional<LineFormat> format = LineFormatForCodes(wordLength, stopBits, parity);
    if (!format) return status::InvalidParameter;
    ClearError(*port_);
    // Which of the three the port refused, for the one who chose it.
    const auto refused = [&](const std::string& what) {
      Result failure = FailureOf(*port_);
      failure.detail = what + ": " + failure.detail;
      return failure;
    };
    if (!port_->setDataBits(format->dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8)) {
      return refused(std::to_string(format->dataBits) + " data bits");
    }
    if (!port_->setStopBits(format->stopBits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop)) {
      return refused(std::to_string(format->stopBits) + " stop bits");
    }
    if (!port_->setParity(QtParity(format->parity))) return refused(std::string(ParityName(format->parity)) + " parity");
    characterBits_ = CharacterBits(wordLength, stopBits, parity);
    directed_.SetCharacterTime(CharacterTime(characterBits_, baud_));
    return status::Ok;
  }

  Result SetDirection(const DirectionSetting& setting) override { return directed_.SetDirection(setting); }

  Result SetBreakOn() override { return directed_.SetBreakOn(); }
  Result SetBreakOff() override { return directed_.SetBreakOff(); }

  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    return directed_.Write(data, count, written);
  }

  Result GetQueueStatus(DWORD& rxBytes) override { return io_->QueueStatus(rxBytes); }

  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    return io_->WaitForReceive(deadline, rxBytes);
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override { return io_->Read(data, count, read); }

  Result ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                     CaptureChunk& chunk) override {
    return capture_.Read(*this, NativeHandle(*port_), deadline, maxBytes, chunk);
  }
  // A pseudo-terminal has no line to break or to garble.
  CaptureMarks CaptureMarksSeen() const override { return pseudoTerminal_ ? CaptureMarks::None : capture_.Marks(); }

  Result Close() override {
    directed_.Release();
    io_.reset();
    port_.reset();  // closes the port and releases its lock
    return status::Ok;
  }

 private:
  std::unique_ptr<QSerialPort> port_;
  std::unique_ptr<PortIo> io_;
  PortLine line_;
  DirectedLine directed_;
  AdapterIdentity identity_;
  bool pseudoTerminal_;
  SerialCapture capture_;
  // The line as last set, for the time one character takes.
  DWORD baud_ = 250'000;
  int characterBits_ = 11;
};

// The system location of the adapter described by `description`, or empty.
std::string AdapterLocation(const std::vector<SerialPortDescription>& adapters, const std::string& description) {
  for (const SerialPortDescription& adapter : adapters) {
    if (adapter.description == description) return adapter.systemLocation;
  }
  return {};
}

// The node of the one serial line that `name` picks ("serial:FT1234AB",
// "usb:1-1.2" or a description), or empty; DeviceNotFound when the name is one
// that several lines share.
Expected<std::string> LineLocation(const std::string& name) {
  std::vector<const SerialLineInfo*> matches;
  const std::vector<SerialLineInfo> lines = ListSerialLines(SystemDeviceTree, "/dev");
  const OpenName open = ParseOpenName(name);
  for (const SerialLineInfo& line : lines) {
    if ((open.by == OpenName::By::SerialNumber && open.value == line.serialNumber) ||
        (open.by == OpenName::By::UsbPath && open.value == line.usbPath) ||
        (!line.placeholder && line.description == name)) {
      matches.push_back(&line);
    }
  }
  if (matches.size() > 1) {
    return {status::DeviceNotFound,
            std::to_string(matches.size()) + " adapters are described as \"" + name +
                "\": choose one by its serial number (serial:NUMBER) or USB path (usb:PATH), as `list` shows them"};
  }
  return matches.empty() ? std::string() : matches.front()->systemLocation;
}

class SerialPortBackend final : public Backend {
 public:
  explicit SerialPortBackend(PortLister lister) : lister_(std::move(lister)) {}

  Result CountDevices(DWORD& count) override {
    adapters_ = SelectAdapters(lister_());
    count = static_cast<DWORD>(std::min<std::size_t>(adapters_.size(), std::numeric_limits<DWORD>::max()));
    return status::Ok;
  }

  Result DeviceDescription(DWORD index, std::string& description) override {
    if (index >= adapters_.size()) return status::DeviceNotFound;
    description = adapters_[index].description;
    return status::Ok;
  }

  Result OpenByDescription(const std::string& name, std::unique_ptr<OpenDevice>& device) override {
    if (name.empty()) return {status::DeviceNotFound, "No adapter was chosen"};
    // The adapters of the last count come first: the name was most likely
    // chosen from that list. Only a name that is no port path is worth a new
    // listing, for an adapter plugged in since.
    std::string location = AdapterLocation(adapters_, name);
    if (location.empty() && !IsPortPath(name)) location = AdapterLocation(SelectAdapters(lister_()), name);
    // Any other serial line: by its serial number, USB path or description.
    if (location.empty() && !IsPortPath(name)) {
      Expected<std::string> found = LineLocation(name);
      if (!found.Ok()) return found.Failure();
      location = std::move(*found);
    }
    const bool typed = location.empty();
    // Not an adapter's description: a port name the operator typed.
    if (typed) location = TypedPortLocation(name);
    Expected<SerialLine> checked = CheckPortName(location);
    if (!checked.Ok()) {
      // Most often a chosen adapter that has been unplugged since the list was made.
      if (typed && checked.Status() == status::DeviceNotFound) {
        return {status::DeviceNotFound, "No attached adapter is described as \"" + name + "\". " + checked.Detail()};
      }
      return checked.Failure();
    }
    const SerialLine& line = *checked;

    // The port is built up here and handed on only once fully open, so a
    // failed open leaves nothing held.
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(QString::fromStdString(line.node));
    // The name the operator knows the port by, for its detail lines.
    port->setObjectName(QString::fromStdString(location));
    if (!port->open(QIODevice::ReadWrite)) {
      const FT_STATUS st = StatusForError(port->error());
      std::string why = WithReason(location, port->errorString().toStdString());
      if (port->error() == QSerialPort::PermissionError) {
        const std::string advice = PermissionAdvice(location);
        if (!advice.empty()) why += ". " + advice;
      }
      return {st == status::Ok ? status::DeviceNotOpened : st, why};
    }
    if (Result same = CheckOpenedLine(NativeHandle(*port), line, location); !same.Ok()) {
      return same;  // the port closes as it goes
    }
    Expected<std::unique_ptr<PortIo>> io = StartPortIo(*port);
    if (!io.Ok()) return io.Failure();
    // What the line carried before this open is no reply to anything sent on
    // it; a real tty drops it on the last close, a terminal kept open elsewhere
    // does not.
    if (!port->clear(QSerialPort::Input)) return FailureOf(*port);
    auto opened = std::make_unique<SerialDevice>(std::move(port), std::move(*io), LineDriver(SystemDeviceTree, line),
                                                 IsPseudoTerminal(line));
    opened->SetIdentity(LineIdentity(SystemDeviceTree, line));
    device = std::move(opened);
    return status::Ok;
  }

 private:
  PortLister lister_;
  std::vector<SerialPortDescription> adapters_;  // as of the last count query
};

}  // namespace

bool SurvivesAsText(const std::string& bytes) {
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return QFile::encodeName(text).toStdString() == bytes;
}

Expected<SerialLine> CheckPortName(const std::string& location) {
  // The system takes the name up to its first NUL byte: a name holding one
  // would be checked as one file and opened as another.
  if (HoldsNul(location)) return {status::DeviceNotFound, NulNameDetail(location)};
  // The port is opened by a name given as text: bytes that would not come
  // back the same would name another file.
  if (!SurvivesAsText(location)) return {status::DeviceNotFound, EscapedBytes(location) + UnconvertibleName};
  Expected<SerialLine> line = CheckSerialLine(location);
  if (line.Ok() && !SurvivesAsText(line->node)) {
    return {status::DeviceNotFound, location + " leads to " + EscapedBytes(line->node) + UnconvertibleName};
  }
  return line;
}

std::vector<SerialPortDescription> SystemPorts() {
  std::vector<SerialPortDescription> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    SerialPortDescription port;
    port.portName = info.portName().toStdString();
    port.systemLocation = info.systemLocation().toStdString();
    // Descriptions pass on byte for byte; the system hands them over as UTF-8.
    port.description = info.description().toStdString();
    if (info.hasVendorIdentifier()) port.vendorId = info.vendorIdentifier();
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<SerialPortDescription> SystemAdapterPorts() {
  // No FTDI device on any USB bus: no adapter among the ports either.
  if (UsbVendorPresent(SystemDeviceTree, FtdiVendorId) == false) return {};
  return SystemPorts();
}

std::vector<SerialPortDescription> SelectAdapters(std::vector<SerialPortDescription> ports) {
  std::erase_if(ports, [](const SerialPortDescription& p) { return p.vendorId != FtdiVendorId; });
  std::stable_sort(ports.begin(), ports.end(), [](const SerialPortDescription& a, const SerialPortDescription& b) {
    if (a.portName != b.portName) return PortNameLess(a.portName, b.portName);
    return a.systemLocation < b.systemLocation;
  });
  return ports;
}

std::optional<LineFormat> LineFormatForCodes(UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
  if (!ValidLineCodes(wordLength, stopBits, parity)) return std::nullopt;
  constexpr ParityMode Modes[] = {ParityMode::None, ParityMode::Odd, ParityMode::Even, ParityMode::Mark,
                                  ParityMode::Space};
  return LineFormat{wordLength, stopBits == OneStopBit ? 1 : 2, Modes[parity]};
}

PortLister ListingOnChange(PortLister lister, PortSignature signature, Start start) {
  struct Cache {
    std::optional<std::string> signature;
    std::vector<SerialPortDescription> ports;
    // The first listing, under way since the lister was made.
    std::future<std::vector<SerialPortDescription>> first;
  };
  auto cache = std::make_shared<Cache>();
  if (start == Start::Now) {
    cache->signature = signature();
    cache->first = std::async(std::launch::async, lister);
  }
  return [cache, lister = std::move(lister), signature = std::move(signature)] {
    std::optional<std::string> now = signature();
    if (cache->first.valid()) {
      cache->ports = cache->first.get();
      if (now && now == cache->signature) return cache->ports;
    }
    if (!now || now != cache->signature) {
      cache->ports = lister();
      cache->signature = std::move(now);
    }
    return cache->ports;
  };
}

std::unique_ptr<Backend> MakeSerialPortBackend() {
  // The listing takes a while (thousands of file opens); it runs while the
  // program starts its window, for the device box's first count.
  return MakeSerialPortBackend(ListingOnChange(SystemAdapterPorts, PortSetSignature, Start::Now));
}

std::unique_ptr<Backend> MakeSerialPortBackend(PortLister lister) {
  return std::make_unique<SerialPortBackend>(std::move(lister));
}

}  // namespace d2xx
