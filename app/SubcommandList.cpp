// list: the attached adapters.
#include <cstdio>

#include "exchange/session/AdapterListing.h"
#include "app/SubcommandTable.h"
#include "exchange/records/OutputFile.h"

namespace app {
namespace {

void ListOptions(Options& o) {
  o.parser.setApplicationDescription(
      "Lists the attached adapters: every USB serial adapter and built-in UART, with description, port, serial "
      "number, USB vendor:product, USB path and kernel driver.");
  o.Add("format", "text, csv or jsonl (default text).", "FORMAT");
  o.Add("all", "Also list the ports with no device known behind them (the ttyS placeholders).");
}

int List(const Options& o, BusChoice bus) {
  const exchange::RecordFormat format = FormatOf(o);
  std::string error;
  const std::vector<exchange::AdapterRow> rows = exchange::ListAdapters(ListingSourceOf(bus), &error, o.IsSet("all"));
  if (!error.empty()) {
    std::fprintf(stderr, "list: %s\n", error.c_str());
    return ExitFailed;
  }
  std::string text;
  if (format == exchange::RecordFormat::Csv) text = exchange::CsvHeaderOf(exchange::AdapterFields());
  for (const exchange::AdapterRow& r : rows) {
    switch (format) {
      case exchange::RecordFormat::Text:
        text += r.description + "\tport " + (r.port.empty() ? "-" : r.port) + "\tserial " +
                (r.serial.empty() ? "-" : r.serial);
        if (!r.usbId.empty()) text += "\tusb " + r.usbId + (r.usbPath.empty() ? "" : " at " + r.usbPath);
        if (!r.driver.empty()) text += "\tdriver " + r.driver;
        text += '\n';
        break;
      case exchange::RecordFormat::Csv: text += exchange::CsvRowOf(exchange::AdapterFields(), r); break;
      case exchange::RecordFormat::JsonLines: text += exchange::JsonRowOf(exchange::AdapterFields(), r); break;
    }
  }
  const std::unique_ptr<exchange::OutputFile> out = exchange::OutputFile::Stdout();
  if (!out->Write(text)) {
    std::fprintf(stderr, "list: cannot write %s\n", out->Error().c_str());
    return ExitUsage;
  }
  return ExitPassed;
}

}  // namespace

const Subcommand ListSubcommand{"list", "list the attached adapters", ListOptions, List};

}  // namespace app
