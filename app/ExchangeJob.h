#pragma once
// The job of send, run and scan: a plan of exchanges run to its end, with
// records, progress, the summary and the JUnit report.

#include <QString>
#include <memory>
#include <string>

#include "app/Job.h"
#include "exchange/lists/InputFile.h"
#include "exchange/runs/Run.h"

namespace app {

enum class RunKind { Send, Run, Scan };

// The shared options every exchanging subcommand takes.
inline constexpr SharedSet ExchangeShared{Shared::Device, Shared::Timeout,   Shared::Format,    Shared::Log,
                                          Shared::Pcap,   Shared::Line,      Shared::Break,     Shared::Direction,
                                          Shared::Reconnect, Shared::SimulateTable};
inline constexpr ReadingSet ExchangeReading{Reading::NeedsDevice};

// The exchanging subcommands' own options: how a reply is waited for and
// judged, the report.
void AddExchangeOptions(Options& o);
// --repeat and --interval.
void AddRepeatOptions(Options& o, const QString& repeatWhat);
void ReadRepeatOptions(const Options& o, exchange::RunPlan& plan);

// A plan on the adapter and line the shared options give, waiting and
// judging as the exchange options say; its requests are the caller's.
exchange::RunPlan PlanOf(const JobInput& in);

// The job that runs `plan`; `suite` names the JUnit report's suite.
// `listStop`: what the plan's list reads through while the run goes, stopped
// by an interrupt with the run.
std::unique_ptr<Job> MakeExchangeJob(const JobInput& in, exchange::RunPlan plan, RunKind kind, std::string suite,
                                     std::shared_ptr<exchange::ReadStop> listStop = nullptr);

}  // namespace app
