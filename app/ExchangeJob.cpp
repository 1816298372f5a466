#include "app/ExchangeJob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "exchange/capture/CaptureSink.h"
#include "exchange/records/OutputFile.h"
#include "exchange/records/Summary.h"
#include "exchange/runs/JUnit.h"
#include "exchange/runs/RunPcap.h"
#include "exchange/runs/ScanTally.h"

namespace app {
namespace {

using SteadyClock = std::chrono::steady_clock;

class ExchangeJob final : public Job {
 public:
  ExchangeJob(exchange::RunPlan plan, exchange::RecordFormat format, std::string pcapPath, std::string junitPath,
              RunKind kind, std::string suite, std::shared_ptr<exchange::ReadStop> listStop)
      : listStop_(std::move(listStop)),
        pcapPath_(std::move(pcapPath)),
        junitPath_(std::move(junitPath)),
        kind_(kind),
        suite_(std::move(suite)),
        formatter_(exchange::MakeRecordFormatter(format)),
        logFormatter_(exchange::MakeRecordFormatter(exchange::RecordFormat::JsonLines)),
        // Per request only for the report that writes it.
        summary_(kind == RunKind::Scan ? exchange::SummaryRule::Scan : exchange::SummaryRule::Exchanges,
                 junitPath_.empty() ? exchange::PerRequestCounts::NotKept : exchange::PerRequestCounts::Kept),
        run_(std::move(plan)) {}

  std::optional<int> Begin(RecordOutput& output) override {
    if (!pcapPath_.empty()) {
      const exchange::RunPlan& plan = run_.Plan();
      exchange::PcapStatus status;
      pcap_ = exchange::CaptureSink::Open(exchange::RunSinkSettings(pcapPath_, plan.device, plan.settings.line), status);
      if (!pcap_) throw UsageError("--pcap: cannot write " + status.reason);
    }
    start_ = SteadyClock::now();
    // Told when found, even while the run waits for its lost adapter.
    run_.OnNotice([&output](const std::string& notice) { output.Notice(notice); });
    output.Write(formatter_->Preamble());
    return std::nullopt;
  }

  StepResult Step(RecordOutput& output) override {
    exchangeDone_ = false;
    const std::optional<exchange::Record> record = run_.Step();
    if (!record) return StepResult::Over;
    output.Write(formatter_->Format(*record), output.HasLog() ? logFormatter_->Format(*record) : std::string());
    // The first failure of stdout, the log or the capture ends the run.
    if (pcap_ && !output.Ended()) {
      if (const exchange::PcapStatus st = exchange::WriteRecordPackets(*pcap_, *record, run_.Plan().settings.line); !st) {
        output.Fail(st.reason);
      }
    }
    // An outage is no exchange: it is told once on stderr and counted apart.
    if (protocol::IsAdapterEvent(record->Verdict())) {
      if (record->Verdict() == protocol::Verdict::AdapterGone) ++outages_;
      output.Notice(std::string(protocol::VerdictName(record->Verdict())) + ": " + record->Detail());
      return StepResult::Going;
    }
    summary_.Add(*record);
    if (kind_ == RunKind::Scan) scan_.Add(*record);
    if (record->Verdict() == protocol::Verdict::DeviceError) {
      output.Notice("exchange " + std::to_string(record->index + 1) + ": " + record->Detail());
    }
    exchangeDone_ = true;
    return StepResult::Going;
  }

  // Where more than one exchange is planned, or a list still being read.
  bool ShowsProgress() const override { return exchangeDone_ && (run_.Planned() > 1 || !run_.PlannedKnown()); }

  // Count, rate, failures and time left. A list still being read has no
  // total yet: "?" stands for it.
  std::string ProgressText() const override {
    const exchange::Progress p = summary_.ProgressOf(run_.Planned(), SteadyClock::now() - start_);
    const long long left = p.left ? p.left->count() : 0;
    char line[160];
    if (run_.PlannedKnown()) {
      std::snprintf(line, sizeof line, "%llu/%llu exchanges, %.1f/s, %llu failed, %lld:%02lld left",
                    static_cast<unsigned long long>(p.done), static_cast<unsigned long long>(p.planned), p.perSecond,
                    static_cast<unsigned long long>(p.failed), left / 60, left % 60);
    } else {
      std::snprintf(line, sizeof line, "%llu/? exchanges, %.1f/s, %llu failed", static_cast<unsigned long long>(p.done),
                    p.perSecond, static_cast<unsigned long long>(p.failed));
    }
    return line;
  }

  // The exchange in progress is finished first.
  // A run that waits for its list's next rows (a FIFO) ends that wait too.
  void Interrupt() override {
    run_.Stop();
    if (listStop_) listStop_->Stop();
  }

  void Finish(RecordOutput& output) override {
    output.Write(formatter_->Finale());
    if (pcap_) {
      if (const exchange::PcapStatus st = pcap_->Finish(); !st) output.Fail(st.reason);
    }
  }

  int End(RecordOutput& output, bool) override {
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
    const std::optional<std::string>& writeFailure = output.Failure();
    const bool readerGone = output.ReaderGone();
    std::optional<std::string> stoppedBy;
    if (writeFailure) stoppedBy = "a write failed (" + *writeFailure + ")";
    else if (readerGone) stoppedBy = "stdout was closed";
    else if (run_.AdapterGone()) stoppedBy = run_.GoneReason();
    else if (!run_.ListFailure().empty()) stoppedBy = run_.ListFailure();
    else if (run_.StopRequested()) stoppedBy = "interrupted";

    // Missing at the start, or its line refused: one message, and nothing
    // else to sum up.
    const bool refused = !run_.LineRefused().empty();
    const bool missing = refused || (run_.AdapterGone() && run_.Done() == 0 && outages_ == 0);
    std::string text = refused   ? run_.LineRefused() + '\n'
                       : missing ? run_.Plan().device + ": the adapter is not there: " + run_.GoneReason() + '\n'
                                 : summary_.Text();
    text += OutagesText(outages_);
    if (kind_ == RunKind::Scan) text += scan_.Text();
    if (stoppedBy && !missing) {
      const bool stopped = writeFailure || readerGone || run_.AdapterGone() || !run_.ListFailure().empty();
      text += (stopped ? "stopped" : "interrupted") + std::string(" after ") + std::to_string(run_.Done()) + " of " +
              (run_.PlannedKnown() ? std::to_string(run_.Planned()) : std::string("?")) + " exchanges";
      text += stopped ? ": " + *stoppedBy + '\n' : std::string("\n");
    }
    if (summary_.Failed() > 0) {
      text += std::to_string(summary_.Failed()) + " of " + std::to_string(run_.Done()) + " exchanges failed\n";
    }
    std::fputs(text.c_str(), stderr);

    if (!junitPath_.empty()) {
      exchange::JUnitReport report;
      report.suite = exchange::SuiteNameOf(suite_);
      report.seconds = seconds;
      report.interrupted = stoppedBy;
      std::string error;
      if (!exchange::ReplaceFile(junitPath_, exchange::JUnitXml(report, summary_, run_.Requests()), error)) {
        std::fprintf(stderr, "--junit: cannot write %s\n", error.c_str());
        return ExitUsage;
      }
    }
    if (writeFailure) return output.ExitStatus(ExitUsage);
    if (run_.AdapterGone()) return ExitAdapterGone;
    if (refused) return ExitUsage;
    // A row that could not be read is the list's fault, as when it is
    // refused before the run.
    if (!run_.ListFailure().empty()) return ExitUsage;
    const bool nothingAnswered = kind_ == RunKind::Scan && scan_.Answered().empty();
    return summary_.Failed() > 0 || stoppedBy || nothingAnswered ? ExitFailed : ExitPassed;
  }

 private:
  // What the list reads through while the run goes, stopped with it.
  std::shared_ptr<exchange::ReadStop> listStop_;
  std::string pcapPath_;
  std::string junitPath_;
  RunKind kind_;
  std::string suite_;
  std::unique_ptr<exchange::RecordFormatter> formatter_;
  std::unique_ptr<exchange::RecordFormatter> logFormatter_;
  std::unique_ptr<exchange::CaptureSink> pcap_;
  exchange::RunSummary summary_;
  exchange::ScanTally scan_;
  std::uint64_t outages_ = 0;
  SteadyClock::time_point start_ = SteadyClock::now();
  bool exchangeDone_ = false;
  exchange::Run run_;
};

}  // namespace

void AddExchangeOptions(Options& o) {
  o.Add("fixed-window", "Wait the whole reply window, as the window's Send does, instead of stopping at a complete "
                        "reply.");
  o.Add("any-transaction", "For devices that do not echo the transaction: a reply with another transaction than "
                           "the request's passes instead of failing as stale-reply. Every record says so.");
  o.Add("match-transaction", "A reply must carry the request's transaction (the default; kept for older scripts).");
  o.Add("junit", "Write a JUnit XML report to FILE: one test case per request.", "FILE");
  o.Add("stop-on-fail", "End the run at the first exchange that fails.");
}

void AddRepeatOptions(Options& o, const QString& repeatWhat) {
  o.Add("repeat", repeatWhat + " " + DefaultHelp(exchange::limits::Repeat) + ".", "N");
  o.Add("interval", "Pause between two exchanges, in milliseconds " + DefaultHelp(exchange::limits::IntervalMs) + ".",
        "MS");
}

void ReadRepeatOptions(const Options& o, exchange::RunPlan& plan) {
  plan.repeat = o.Number("repeat", exchange::limits::Repeat);
  plan.interval = std::chrono::milliseconds(o.Number("interval", exchange::limits::IntervalMs));
}

exchange::RunPlan PlanOf(const JobInput& in) {
  const Options& o = in.options;
  const SharedValues& shared = in.shared;
  exchange::RunPlan plan;
  plan.device = shared.device;
  plan.settings.line = shared.line;
  plan.settings.direction = shared.direction;
  plan.settings.directionBefore = shared.directionBefore;
  plan.settings.directionAfter = shared.directionAfter;
  plan.reconnect = shared.reconnect;
  // Without --timeout the wait follows the line: longer at slower rates.
  plan.settings.timeout = shared.timeout.value_or(exchange::ReplyWindowFor(shared.line));
  if (o.IsSet("fixed-window")) plan.settings.mode = exchange::WaitMode::FixedWindow;
  if (o.IsSet("any-transaction") && o.IsSet("match-transaction")) {
    throw UsageError("--any-transaction and --match-transaction: choose one");
  }
  plan.settings.anyTransaction = o.IsSet("any-transaction");
  plan.stopOnFail = o.IsSet("stop-on-fail");
  return plan;
}

std::unique_ptr<Job> MakeExchangeJob(const JobInput& in, exchange::RunPlan plan, RunKind kind, std::string suite,
                                     std::shared_ptr<exchange::ReadStop> listStop) {
  const std::string junit = in.options.IsSet("junit") ? in.options.ExactValue("junit") : std::string();
  return std::make_unique<ExchangeJob>(std::move(plan), in.shared.format, in.shared.pcap, junit, kind, std::move(suite),
                                       std::move(listStop));
}

}  // namespace app
