// run: the requests of a frame list.
#include "app/CorruptOption.h"
#include "app/ExchangeJob.h"
#include "app/JobLoop.h"
#include "app/SubcommandTable.h"
#include "exchange/lists/FrameList.h"

namespace app {
namespace {

namespace limits = exchange::limits;

void RunOptions(Options& o) {
  o.parser.setApplicationDescription("Runs the requests of a frame list (CSV with a header row) and judges each "
                                     "reply.");
  o.parser.addPositionalArgument("FILE", "The frame list; - reads it from standard input.");
  o.Add("from", "Source address of rows that leave it out " + DefaultHelp(limits::Source) + ".", "N");
  o.Add("separator", "The list's cell separator: comma or semicolon (default: what its header row uses).", "SEP");
  o.Add("encoding", "The list's text encoding: utf-8 or cp1251 (default utf-8).", "NAME");
  o.Add("replay-expectations", "A log of our own (JSON Lines or CSV records) replays expecting what its frame list "
                               "expected, instead of what came back then.");
  AddCorruptOption(o);
  AddRepeatOptions(o, "Run the whole list N times");
  AddExchangeOptions(o);
}

// Turns the list's own options into the defaults the stream is opened with. A separator or
// encoding that was not given leaves its field as FrameListDefaults sets it, and a given one must
// match one of the accepted spellings: "semicolon" and ";" both give ';', while any other word
// ends in a UsageError.
exchange::FrameListDefaults ListOptions(const Options& o) {
  exchange::FrameListDefaults defaults;
  defaults.source = static_cast<std::uint8_t>(o.Number("from", limits::Source));
  if (o.IsSet("separator")) {
    const std::string s = o.Value("separator");
    if (s == "comma" || s == ",") defaults.separator = ',';
    else if (s == "semicolon" || s == ";") defaults.separator = ';';
    else throw UsageError("--separator: expected comma or semicolon, not '" + s + "'");
  }
  defaults.replayExpectations = o.IsSet("replay-expectations");
  if (o.IsSet("encoding")) {
    const std::string e = o.Value("encoding");
    if (e == "utf-8" || e == "utf8") defaults.encoding = exchange::TextEncoding::Utf8;
    else if (e == "cp1251" || e == "windows-1251") defaults.encoding = exchange::TextEncoding::Windows1251;
    else throw UsageError("--encoding: expected utf-8 or cp1251, not '" + e + "'");
  }
  return defaults;
}

std::unique_ptr<Job> RunList(const JobInput& in) {
  const Options& o = in.options;
  const QStringList files = o.parser.positionalArguments();
  if (files.size() != 1) throw UsageError("expected one frame list FILE (or - for standard input)");
  exchange::RunPlan plan = PlanOf(in);
  const std::string file = o.Exact(Bytes(files.front()), "FILE");
  ReadRepeatOptions(o, plan);
  exchange::FrameListDefaults defaults = ListOptions(o);
  defaults.corrupt = CorruptOptionOf(o);
  // The list's first rows are read (and a short list whole) before anything
  // is sent; the rest while the run goes.
  // Ctrl+C ends the list's reading: before the run (a FIFO nobody writes
  // to), and while the run waits for its next rows.
  const auto stop = std::make_shared<exchange::ReadStop>();
  defaults.stop = stop.get();
  const InterruptStop interrupt([stop] { stop->Stop(); });
  try {
    plan.source = exchange::FrameListStream::Open(file, defaults);
  } catch (const exchange::FrameListError& e) {
    throw UsageError(e.what());
  }
  return MakeExchangeJob(in, std::move(plan), RunKind::Run, file == "-" ? std::string("stdin") : file, stop);
}

}  // namespace

extern const Subcommand SubcommandRun{"run", "run the requests of a frame list", ExchangeShared, ExchangeReading,
                                      RunOptions, RunList, true};

}  // namespace app
