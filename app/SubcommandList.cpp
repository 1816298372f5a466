// list: the attached adapters.
#include <cstdio>

#include "app/SubcommandTable.h"
#include "exchange/records/OutputFile.h"
#include "exchange/session/AdapterListing.h"

namespace app {
namespace {

void ListOptions(Options& o) {
  o.parser.setApplicationDescription(
      "Lists the attached adapters: every USB serial adapter and built-in UART, with description, port, serial "
      "number, USB vendor:product, USB path and kernel driver.");
  o.Add("all", "Also list the ports with no device known behind them (the ttyS placeholders).");
}

// The adapters in one piece; its own stdout, so that a write that fails is
// told as the listing's.
std::optional<int> ListAdaptersTo(exchange::RecordFormat format, BusChoice bus, bool all) {
  std::string error;
  const std::vector<exchange::AdapterRow> rows = exchange::ListAdapters(ListingSourceOf(bus), &error, all);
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

// Lists at its beginning: it has no steps.
class ListJob final : public Job {
 public:
  ListJob(exchange::RecordFormat format, BusChoice bus, bool all) : format_(format), bus_(bus), all_(all) {}
  std::optional<int> Begin(RecordOutput&) override { return ListAdaptersTo(format_, bus_, all_); }
  StepResult Step(RecordOutput&) override { return StepResult::Over; }
  void Finish(RecordOutput&) override {}
  int End(RecordOutput&, bool) override { return ExitPassed; }

 private:
  exchange::RecordFormat format_;
  BusChoice bus_;
  bool all_;
};

std::unique_ptr<Job> List(const JobInput& in) {
  return std::make_unique<ListJob>(in.shared.format, in.bus, in.options.IsSet("all"));
}

}  // namespace

extern const Subcommand SubcommandList{"list", "list the attached adapters", {Shared::Format}, {}, ListOptions, List};

}  // namespace app
