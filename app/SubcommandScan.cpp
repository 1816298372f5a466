// scan: every address of a range, once.
#include "app/ExchangeJob.h"
#include "app/SubcommandTable.h"
#include "exchange/lists/AddressList.h"

namespace app {
namespace {

namespace limits = exchange::limits;

// Both the help text and the fallback in Scan use this constant, so the default shown is the
// default applied.
constexpr char AllAddresses[] = "1-255";

void ScanOptions(Options& o) {
  o.parser.setApplicationDescription("Asks every address in a range and lists the ones that answered.");
  o.Add("addresses", QStringLiteral("Addresses and ranges, such as 1-32,40 (default %1).").arg(QLatin1String(AllAddresses)),
        "LIST");
  o.Add("from", "Source address " + DefaultHelp(limits::Source) + ".", "N");
  o.Add("command", "Command " + DefaultHelp(limits::Command) + ".", "N");
  AddExchangeOptions(o);
}

std::unique_ptr<Job> Scan(const JobInput& in) {
  const Options& o = in.options;
  exchange::RunPlan plan = PlanOf(in);
  const auto source = static_cast<std::uint8_t>(o.Number("from", limits::Source));
  const auto command = static_cast<std::uint8_t>(o.Number("command", limits::Command));
  const std::string list = o.IsSet("addresses") ? o.Value("addresses") : AllAddresses;
  const std::optional<std::vector<std::uint8_t>> addresses = exchange::ParseAddressList(list);
  if (!addresses) throw UsageError("--addresses: expected addresses and ranges such as 1-32,40, not '" + list + "'");
  for (const std::uint8_t address : *addresses) {
    exchange::RunRequest request;
    request.header = {address, source, 0, command, 0};
    plan.requests.push_back(std::move(request));
  }
  return MakeExchangeJob(in, std::move(plan), RunKind::Scan, "scan");
}

}  // namespace

extern const Subcommand SubcommandScan{"scan", "ask every address of a range and list the ones that answer",
                                       ExchangeShared, ExchangeReading, ScanOptions, Scan};

}  // namespace app
