#include "exchange/session/AdapterListing.h"

#include <QSerialPortInfo>
#include <array>
#include <cstdint>
#include <cstdio>

#include "device/d2xx/D2xx.h"
#include "device/d2xx/serial/SerialLines.h"
#include "device/d2xx/serial/SerialPortBackend.h"

namespace exchange {
namespace {

const std::array<Field<AdapterRow>, 6> Fields = {{
    {"description", [](const AdapterRow& r, FieldOut& o) { o.Text(r.description); }},
    {"port", [](const AdapterRow& r, FieldOut& o) { o.Text(r.port); }},
    {"serial_number", [](const AdapterRow& r, FieldOut& o) { o.Text(r.serial); }},
    {"usb_id", [](const AdapterRow& r, FieldOut& o) { o.Text(r.usbId); }},
    {"usb_path", [](const AdapterRow& r, FieldOut& o) { o.Text(r.usbPath); }},
    {"driver", [](const AdapterRow& r, FieldOut& o) { o.Text(r.driver); }},
}};

std::string UsbId(const d2xx::SerialLineInfo& line) {
  if (!line.vendorId || !line.productId) return {};
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", *line.vendorId, *line.productId);
  return text;
}

}  // namespace

std::span<const Field<AdapterRow>> AdapterFields() { return Fields; }

std::vector<AdapterRow> ListAdapters(ListingSource source, std::string* error, bool all) {
  std::vector<AdapterRow> rows;
  if (source == ListingSource::SystemPorts) {
    // The system's device tree where it has one; QtSerialPort's FTDI
    // listing elsewhere.
    const std::vector<d2xx::SerialLineInfo> lines = d2xx::ListSerialLines("/sys", "/dev");
    for (const d2xx::SerialLineInfo& line : lines) {
      if (line.placeholder && !all) continue;
      rows.push_back({line.description, line.systemLocation, line.serialNumber, UsbId(line), line.usbPath, line.driver});
    }
    if (!lines.empty()) return rows;
    for (const d2xx::SerialPortDescription& port : d2xx::SelectAdapters(d2xx::SystemPorts())) {
      const QString name = QString::fromStdString(port.portName);
      rows.push_back({port.description, port.systemLocation, QSerialPortInfo(name).serialNumber().toStdString(), {}, {}, {}});
    }
    return rows;
  }
  // Straight through the driver layer, by description: a failure shows no
  // error box (a run may be going) and lists what came.
  d2xx::DWORD count = 0;
  if (const d2xx::Result st = d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly); !st.Ok()) {
    if (error) {
      *error = d2xx::WithReason("the driver could not count the adapters (status " + std::to_string(st.status) + ")",
                                st.detail);
    }
    return rows;
  }
  for (d2xx::DWORD index = 0; index < count; ++index) {
    char description[d2xx::DescriptionBufferSize] = {};
    const auto byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
    if (d2xx::FT_ListDevices(byIndex, description, d2xx::ListByIndexDescription).Ok()) {
      // The serial number tells two adapters with one description apart
      // (--device serial:NUMBER); a library that gives none leaves it empty.
      char serial[d2xx::DescriptionBufferSize] = {};
      if (!d2xx::FT_ListDevices(byIndex, serial, d2xx::ListByIndexSerialNumber).Ok()) serial[0] = '\0';
      rows.push_back({description, {}, serial, {}, {}, {}});
    }
  }
  return rows;
}

}  // namespace exchange
