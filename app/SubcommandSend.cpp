// send: one frame, or the same frame again and again.
#include "app/CorruptOption.h"
#include "app/ExchangeJob.h"
#include "app/SubcommandTable.h"
#include "protocol/HexText.h"

namespace app {
namespace {

namespace limits = exchange::limits;

// Without --data the result is an empty vector, so the frame carries no data bytes; "01 A2" gives
// the two bytes 0x01 and 0xA2. Bad text and excess length both throw UsageError, which
// RunSubcommand turns into a message and ExitUsage.
std::vector<std::uint8_t> DataOption(const Options& o) {
  if (!o.IsSet("data")) return {};
  const std::string text = o.Value("data");
  const auto bytes = protocol::ParseHexBytes(text);
  if (!bytes) throw UsageError("--data: expected hex bytes separated by spaces, such as \"01 A2\", not '" + text + "'");
  // The limit counts parsed bytes, not characters: "01 02" is five characters but two bytes.
  if (bytes->size() > protocol::MaxDataBytes) {
    throw UsageError("--data: a frame holds at most " + std::to_string(protocol::MaxDataBytes) + " data bytes, not " +
                     std::to_string(bytes->size()));
  }
  return *bytes;
}

void SendOptions(Options& o) {
  o.parser.setApplicationDescription("Sends one frame, or the same frame again and again, and judges each reply.");
  o.Add("to", "Destination address " + DefaultHelp(limits::Destination) + ".", "N");
  o.Add("from", "Source address " + DefaultHelp(limits::Source) + ".", "N");
  o.Add("transaction", "Transaction number of the first frame; it counts up with --repeat " +
                           DefaultHelp(limits::Transaction) + ".",
        "N");
  o.Add("command", "Command " + DefaultHelp(limits::Command) + ".", "N");
  o.Add("extension", "Extension, 0..65535 " + DefaultHelp(limits::Extension) + ".", "N");
  o.Add("data", "Data: hex bytes separated by spaces, such as \"01 02\".", "HEX");
  AddCorruptOption(o);
  AddRepeatOptions(o, "Send it N times");
  AddExchangeOptions(o);
}

std::unique_ptr<Job> Send(const JobInput& in) {
  const Options& o = in.options;
  exchange::RunPlan plan = PlanOf(in);
  exchange::RunRequest request;
  // The casts keep the value only while the bounds in limits fit the fields: up to 255 for the
  // one-byte ones, up to 65535 for the extension.
  request.header.destination = static_cast<std::uint8_t>(o.Number("to", limits::Destination));
  request.header.source = static_cast<std::uint8_t>(o.Number("from", limits::Source));
  request.header.command = static_cast<std::uint8_t>(o.Number("command", limits::Command));
  request.header.extension = static_cast<std::uint16_t>(o.Number("extension", limits::Extension));
  request.data = DataOption(o);
  // The transaction number goes into the plan, not the request's header, because it is only the
  // first frame's: --repeat counts up from it.
  plan.firstTransaction = static_cast<std::uint8_t>(o.Number("transaction", limits::Transaction));
  ReadRepeatOptions(o, plan);
  // The request is moved away here, so its fields have to be set above this line.
  plan.requests.push_back(std::move(request));
  ReadCorruptOption(o, plan);
  return MakeExchangeJob(in, std::move(plan), RunKind::Send, "send");
}

}  // namespace

// A const object is local to its file unless declared extern, and the table refers to this row
// from outside.
extern const Subcommand SubcommandSend{"send", "send one frame (or --repeat it) and judge each reply", ExchangeShared,
                                       ExchangeReading, SendOptions, Send};

}  // namespace app
