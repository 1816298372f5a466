#include "app/RecordOutput.h"

#include <cstdio>

#include "app/ExitStatus.h"
#include "app/Console.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/records/Escape.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr auto ProgressPeriod = 250ms;

}  // namespace

RecordOutput::RecordOutput(const std::string& logPath, exchange::RecordFormat format,
                           std::optional<std::uint64_t> count)
    : format_(format), count_(count), stdout_(exchange::OutputFile::Stdout()), progressShown_(StderrIsTerminal()) {
  if (logPath.empty()) return;
  std::string error;
  log_ = exchange::OutputFile::Open(logPath, exchange::OutputFile::Mode::Append, error);
  if (!log_) throw UsageError("--log: cannot write to " + error);
}

RecordOutput::~RecordOutput() = default;

bool RecordOutput::TakeRecord() {
  if (CountReached()) return false;
  ++taken_;
  return true;
}

bool RecordOutput::WriteTo(exchange::OutputFile& file, const std::string& piece) {
  if (failure_ || file.Failed()) return false;
  if (piece.empty() || file.Write(piece)) return true;
  if (file.ReaderGone()) readerGone_ = true;
  else failure_ = file.Error();
  return false;
}

bool RecordOutput::Write(const std::string& out, const std::string& log) {
  if (Ended()) return false;
  if (!out.empty()) ClearProgress();
  // A reader that went away is a stop: the record in flight still goes to
  // the log.
  const bool written = WriteTo(*stdout_, out);
  if (log_) WriteTo(*log_, log);
  return written && !Ended();
}

void RecordOutput::Fail(const std::string& reason) {
  if (!Ended()) failure_ = reason;
}

void RecordOutput::ClearProgress() {
  if (progressDrawn_) std::fputs("\r\x1b[K", stderr);
  progressDrawn_ = false;
}

void RecordOutput::Notice(const std::string& line) {
  ClearProgress();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void RecordOutput::Progress(const std::function<std::string()>& text) {
  if (!progressShown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progressAt_ < ProgressPeriod) return;
  progressAt_ = now;
  std::fprintf(stderr, "\r%s\x1b[K", text().c_str());
  std::fflush(stderr);
  progressDrawn_ = true;
}

void RecordOutput::AdapterEvent(std::string_view kind, const std::string& detail) {
  const std::string json = "{\"record\":" + exchange::JsonQuoted(kind) + ",\"time\":" +
                           exchange::JsonQuoted(exchange::IsoTimeUs(exchange::WallNsNow())) +
                           ",\"detail\":" + exchange::JsonQuoted(detail) + "}\n";
  std::string out;
  if (format_ == exchange::RecordFormat::JsonLines) out = json;
  else if (format_ == exchange::RecordFormat::Text) out = std::string(kind) + ": " + detail + "\n";
  ClearProgress();
  Write(out, json);
}

bool RecordOutput::AwaitAdapter(const std::string& why, std::chrono::seconds limit, exchange::StopSignal& stop,
                                const std::function<bool()>& reopen) {
  ++outages_;
  AdapterEvent("adapter-gone", why);
  const auto lost = std::chrono::steady_clock::now();
  if (!exchange::WaitForAdapter(lost, limit, reopen, [&](auto d) { return stop.WaitFor(d); })) {
    if (!stop.Stopped()) gone_ = why + exchange::NotBackText(limit);
    return false;
  }
  AdapterEvent("adapter-back", exchange::AdapterBackText(std::chrono::steady_clock::now() - lost));
  return true;
}

std::string OutagesText(std::uint64_t outages) {
  if (outages == 0) return {};
  return "adapter gone " + std::to_string(outages) + (outages == 1 ? " time\n" : " times\n");
}

int RecordOutput::Finish(std::string summary) const {
  summary += OutagesText(outages_);
  if (gone_) summary += "the adapter is gone: " + *gone_ + "\n";
  if (readerGone_) {
    summary += readerGoneOf_.empty() ? std::string("stopped: stdout was closed\n")
                                     : "stopped: the reader of " + readerGoneOf_ + " went away\n";
  }
  std::fputs(summary.c_str(), stderr);
  // As a run whose adapter went away and did not come back.
  return ExitStatus(gone_ ? ExitAdapterGone : ExitPassed);
}

void RecordOutput::Close() {
  if (log_ && !log_->Sync() && !failure_) failure_ = log_->Error();
  ClearProgress();
  std::fflush(stderr);
}

int RecordOutput::ExitStatus(int status) const {
  if (!failure_) return status;
  std::fprintf(stderr, "cannot write %s\n", failure_->c_str());
  return ExitUsage;
}

}  // namespace app
