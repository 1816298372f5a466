#include "app/AdapterListing.h"

#include <QSerialPortInfo>
#include <array>
#include <cstdint>

#include "device/d2xx/D2xx.h"
#include "device/d2xx/serial/SerialPortBackend.h"

namespace app {
namespace {

using exchange::FieldOut;

const std::array<exchange::Field<AdapterRow>, 3> Fields = {{
    {"description", [](const AdapterRow& r, FieldOut& o) { o.Text(r.description); }},
    {"port", [](const AdapterRow& r, FieldOut& o) { o.Text(r.port); }},
    {"serial_number", [](const AdapterRow& r, FieldOut& o) { o.Text(r.serial); }},
}};

}  // namespace

std::span<const exchange::Field<AdapterRow>> AdapterFields() { return Fields; }

std::vector<AdapterRow> ListAdapters(BusChoice bus, std::string* error) {
  std::vector<AdapterRow> rows;
  if (bus == BusChoice::SerialPort) {
    for (const d2xx::SerialPortDescription& port : d2xx::SelectAdapters(d2xx::SystemPorts())) {
      const QString name = QString::fromStdString(port.portName);
      rows.push_back({port.description, port.systemLocation, QSerialPortInfo(name).serialNumber().toStdString()});
    }
    return rows;
  }
  // Straight through the driver layer, by description: a failure shows no
  // error box (a run may be going) and lists what came.
  d2xx::DWORD count = 0;
  if (const d2xx::FT_STATUS st = d2xx::FT_ListDevices(&count, nullptr, d2xx::ListNumberOnly); st != d2xx::status::Ok) {
    if (error) *error = "the driver could not count the adapters (status " + std::to_string(st) + ")";
    return rows;
  }
  for (d2xx::DWORD index = 0; index < count; ++index) {
    char description[d2xx::DescriptionBufferSize] = {};
    const auto byIndex = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
    if (d2xx::FT_ListDevices(byIndex, description, d2xx::ListByIndexDescription) == d2xx::status::Ok) {
      rows.push_back({description, {}, {}});
    }
  }
  return rows;
}

}  // namespace app
