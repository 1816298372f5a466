#include "device/d2xx/serial/SerialPortBackend.h"

#include <QDeadlineTimer>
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
#include "device/d2xx/serial/SerialLines.h"
#include "device/d2xx/serial/SerialCapture.h"

namespace d2xx {
namespace {

// The longest the write waits for the system to take the bytes: a port that
// stops taking them fails instead of hanging the window.
constexpr int WriteDeadlineMilliseconds = 1000;

// Where the system shows its devices.
constexpr const char* SystemDeviceTree = "/sys";

// The port keeps at most what the caller's receive buffer can take: a device
// that never stops sending fills it once and the rest waits in the system,
// where the next open drops it.
constexpr qint64 ReadBufferBytes = 65536;
// One pass over what the system has received takes it in a few reads of the
// port's chunk size; the bound holds even if the line refills as fast as it is
// read.
constexpr int MaxDrainReads = 8;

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

FT_STATUS StatusForError(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::NoError: return status::Ok;
    case QSerialPort::DeviceNotFoundError: return status::DeviceNotFound;
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError: return status::DeviceNotOpened;
    case QSerialPort::UnsupportedOperationError: return status::InvalidParameter;
    default: return status::IoError;  // unplugged, read or write failure, anything else from the system
  }
}

// What a port that failed gives back: the nearest status, and Qt's text for
// the system's reason.
Result FailureOf(const QSerialPort& port) {
  const FT_STATUS st = StatusForError(port.error());
  // A line the far side closed fails reads and writes with whatever error
  // number was left over; say what happened instead.
  if (port.isOpen() && LineHungUp(port.handle())) {
    return {status::IoError, port.objectName().toStdString() + ": the device closed the line (hang-up)"};
  }
  return {st == status::Ok ? status::IoError : st, port.errorString().toStdString()};
}

// Forgets the port's last error. Only when it has one: clearing a clear port
// still translates its "no error" text and signals it, on every call of an
// exchange.
void ClearError(QSerialPort& port) {
  if (port.error() != QSerialPort::NoError) port.clearError();
}

// A wait that merely ran out of time is not a failure of the port.
bool HasFailed(const QSerialPort& port) {
  return port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError;
}

// The port's own calls under direction control: QtSerialPort where it has
// them (RTS, break, write), the system's for the rest. A pseudo-terminal has
// no modem lines: RTS is left alone there, and it has no RS-485 mode.
class PortLine final : public LineControl {
 public:
  PortLine(QSerialPort& port, bool pseudoTerminal) : port_(port), pseudoTerminal_(pseudoTerminal) {}

  Result SetRts(bool high) override {
    if (pseudoTerminal_) return status::Ok;
    ClearError(port_);
    return port_.setRequestToSend(high) ? Result() : FailureOf(port_);
  }

  Result SetBreak(bool on) override {
    ClearError(port_);
    return port_.setBreakEnabled(on) ? Result() : FailureOf(port_);
  }

  Result Write(const std::uint8_t* data, DWORD count, DWORD& written) override {
    written = 0;
    if (count == 0) return status::Ok;
    ClearError(port_);
    const qint64 queued = port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(count));
    if (queued < 0) return FailureOf(port_);

    // Push the bytes to the system; what it has not taken by the deadline is
    // dropped so the next exchange starts clean.
    const QDeadlineTimer deadline(WriteDeadlineMilliseconds);
    while (port_.bytesToWrite() > 0 && !deadline.hasExpired()) {
      if (!port_.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))) &&
          HasFailed(port_)) {
        break;
      }
    }
    const qint64 pending = port_.bytesToWrite();
    written = static_cast<DWORD>(queued - pending);
    if (pending == 0) return status::Ok;
    port_.clear(QSerialPort::Output);
    if (HasFailed(port_)) return FailureOf(port_);
    return {status::IoError, "The port took " + std::to_string(written) + " of " + std::to_string(count) +
                                 " bytes within " + std::to_string(WriteDeadlineMilliseconds) + " ms"};
  }

  Result Drain() override { return DrainOutput(port_.handle()); }
  Result TransmitterEmpty(bool& empty) override { return QueryTransmitterEmpty(port_.handle(), empty); }
  Result SetRs485(const Rs485Mode& mode) override {
    if (pseudoTerminal_) return {status::NotSupported, "a pseudo-terminal has no RS-485 mode"};
    return SetKernelRs485(port_.handle(), mode);
  }

 private:
  QSerialPort& port_;
  bool pseudoTerminal_;
};

// One open port. Destroying it closes the port and releases its lock, so a
// device dropped without Close() leaves nothing held. It has no latency-timer
// query: the kernel driver shows that timer in sysfs, where the workbench reads
// it without opening the port.
class SerialDevice final : public OpenDevice {
 public:
  SerialDevice(std::unique_ptr<QSerialPort> port, const std::string& driver, bool pseudoTerminal)
      : port_(std::move(port)), line_(*port_, pseudoTerminal), directed_(line_, driver.empty() ? "unknown" : driver) {}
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
    const std::optional<std::uint32_t> actual = ReadBackBaudRate(port_->handle());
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
    const std::optional<std::uint32_t> kept = ReadBackBaudRate(port_->handle());
    if (!kept || !RateWithin(baud, *kept, BaudTolerancePermille)) {
      return {status::InvalidBaudRate, "The port did not keep " + std::to_string(baud) + " baud" +
                                           (kept ? " (it runs at " + std::to_string(*kept) + ")" : "")};
    }
    actual = *kept;
    baud_ = *kept;
    directed_.SetCharacterTime(CharacterTime(characterBits_, baud_));
    return status::Ok;
  }

  std::string Identity() const override { return identity_; }
  void SetIdentity(std::string identity) { identity_ = std::move(identity); }

  Result SetDataCharacteristics(UCHAR wordLength, UCHAR stopBits, UCHAR parity) override {
    const std::optional<LineFormat> format = LineFormatForCodes(wordLength, stopBits, parity);
    if (!format) return status::InvalidParameter;
    ClearError(*port_);
    const bool ok = port_->setDataBits(format->dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8) &&
                    port_->setStopBits(format->stopBits == 1 ? QSerialPort::OneStop : QSerialPort::TwoStop) &&
                    port_->setParity(QtParity(format->parity));
    if (!ok) return FailureOf(*port_);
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

  Result GetQueueStatus(DWORD& rxBytes) override {
    if (Result taken = TakeWaiting(); !taken.Ok()) return taken;
    rxBytes = static_cast<DWORD>(std::min<qint64>(port_->bytesAvailable(), std::numeric_limits<DWORD>::max()));
    return status::Ok;
  }

  Result WaitForReceive(std::chrono::steady_clock::time_point deadline, DWORD& rxBytes) override {
    // Bytes the port took in before are there at once; otherwise one blocking
    // wait on the line, and then what came is taken in a few large reads.
    if (port_->bytesAvailable() == 0) {
      const Expected<LineWait> waited = WaitReadable(port_->handle(), deadline);
      if (!waited.Ok()) return {waited.Status(), WithReason(port_->objectName().toStdString(), waited.Detail())};
      if (*waited == LineWait::TimedOut) {
        rxBytes = 0;
        return status::Ok;
      }
      // The line is ready: one read takes what the system holds, up to the
      // port's chunk size.
      ClearError(*port_);
      port_->waitForReadyRead(0);
      if (HasFailed(*port_)) return FailureOf(*port_);
      // Ready with nothing to read: the far side is gone, and the wait would
      // only come straight back.
      if (port_->bytesAvailable() == 0 && LineHungUp(port_->handle())) return FailureOf(*port_);
      ClearError(*port_);
    }
    rxBytes = static_cast<DWORD>(std::min<qint64>(port_->bytesAvailable(), std::numeric_limits<DWORD>::max()));
    return status::Ok;
  }

  Result Read(std::uint8_t* data, DWORD count, DWORD& read) override {
    read = 0;
    // What the queue status just took in is read from the port's buffer; only
    // a read for more (or for nothing) looks at the line again. Bytes taken in
    // before the port failed are still handed over.
    if (count == 0 || port_->bytesAvailable() < static_cast<qint64>(count)) {
      if (Result taken = TakeWaiting(); !taken.Ok() && port_->bytesAvailable() == 0) return taken;
    }
    const qint64 n = port_->read(reinterpret_cast<char*>(data), std::min<qint64>(count, port_->bytesAvailable()));
    if (n < 0) return FailureOf(*port_);
    read = static_cast<DWORD>(n);
    return status::Ok;
  }

  Result ReadCapture(std::chrono::steady_clock::time_point deadline, std::size_t maxBytes,
                     CaptureChunk& chunk) override {
    return capture_.Read(*this, port_->handle(), deadline, maxBytes, chunk);
  }
  CaptureMarks CaptureMarksSeen() const override { return capture_.Marks(); }

  Result Close() override {
    directed_.Release();
    port_.reset();  // closes the port and releases its lock
    return status::Ok;
  }

 private:
  // Moves what the system has received into the port's buffer, without
  // waiting, up to the buffer's limit.
  Result TakeWaiting() {
    ClearError(*port_);
    for (int reads = 0;
         reads < MaxDrainReads && port_->bytesAvailable() < ReadBufferBytes && port_->waitForReadyRead(0); ++reads) {
    }
    if (HasFailed(*port_)) return FailureOf(*port_);
    ClearError(*port_);
    return status::Ok;
  }

  std::unique_ptr<QSerialPort> port_;
  PortLine line_;
  DirectedLine directed_;
  std::string identity_;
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
  for (const SerialLineInfo& line : lines) {
    if ((name.starts_with("serial:") && !line.serialNumber.empty() && name.substr(7) == line.serialNumber) ||
        (name.starts_with("usb:") && !line.usbPath.empty() && name.substr(4) == line.usbPath) ||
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
    if (Result same = CheckOpenedLine(port->handle(), line, location); !same.Ok()) {
      return same;  // the port closes as it goes
    }
    port->setReadBufferSize(ReadBufferBytes);
    // What the line carried before this open is no reply to anything sent on
    // it; a real tty drops it on the last close, a terminal kept open elsewhere
    // does not.
    if (!port->clear(QSerialPort::Input)) return FailureOf(*port);
    auto opened = std::make_unique<SerialDevice>(std::move(port), LineDriver(SystemDeviceTree, line), IsPseudoTerminal(line));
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
