#include "app/RecordOutput.h"

#include <cstdio>

#include "app/Console.h"
#include "app/ExitStatus.h"
#include "exchange/capture/Capture.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/records/Escape.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr auto ProgressPeriod = 250ms;

}  // namespace

RecordOutput::RecordOutput(const std::string& logPath, exchange::RecordFormat format,
                           std::optional<std::uint64_t> count, Writing writing)
    : format_(format), count_(count), progressShown_(StderrIsTerminal()) {
  stdout_ = ChannelOf(exchange::OutputFile::Stdout(), writing, format_);
  if (logPath.empty()) return;
  std::string error;
  std::unique_ptr<exchange::OutputFile> log = exchange::OutputFile::Open(logPath, exchange::OutputFile::Mode::Append, error);
  if (!log) throw UsageError("--log: cannot write to " + error);
  log_ = ChannelOf(std::move(log), writing, exchange::RecordFormat::JsonLines);
}

RecordOutput::~RecordOutput() = default;

RecordOutput::Channel RecordOutput::ChannelOf(std::unique_ptr<exchange::OutputFile> file, Writing writing,
                                              exchange::RecordFormat format) const {
  Channel channel;
  if (writing == Writing::Direct) {
    channel.file = std::make_unique<exchange::BufferedOutput>(std::move(file));
    return channel;
  }
  // Where records were lost, the output says how many, in its own format.
  const std::string name = file->Name();
  auto note = [format, name](std::uint64_t count) {
    const std::string detail = RecordsLostText(count, name);
    return SpecialRecordPiece(format, RecordsLostKind, detail, SpecialRecordJson(RecordsLostKind, detail));
  };
  channel.writer = std::make_unique<exchange::BufferedWriter>(std::move(file), std::move(note));
  return channel;
}

void RecordOutput::WriteInBlocks(std::chrono::milliseconds flushInterval) {
  for (Channel* channel : {&stdout_, &log_}) {
    if (channel->file) channel->file->SetFlushInterval(flushInterval);
  }
}

bool RecordOutput::TakeRecord() {
  if (CountReached()) return false;
  ++taken_;
  return true;
}

bool RecordOutput::WriteTo(Channel& channel, const std::string& piece) {
  if (channel.writer) {
    // A piece with no room is counted by the writer, and so is one after a
    // stop ended its wait for room; the output goes on.
    channel.writer->Put(piece);
    TakeState(channel);
    return !channel.writer->Failed();
  }
  if (failure_ || channel.file->Failed()) return false;
  return piece.empty() || Checked(*channel.file, channel.file->Write(piece));
}

bool RecordOutput::Checked(exchange::BufferedOutput& file, bool written) {
  if (written) return true;
  if (file.ReaderGone()) readerGone_ = true;
  else if (!failure_) failure_ = file.Error();
  return false;
}

void RecordOutput::FlushAll() {
  if (stdout_.file && !Ended()) Checked(*stdout_.file, stdout_.file->Flush());
  if (log_.file && !failure_) Checked(*log_.file, log_.file->Flush());
}

void RecordOutput::FlushIfDue() {
  const auto now = std::chrono::steady_clock::now();
  if (stdout_.file && !Ended()) Checked(*stdout_.file, stdout_.file->FlushIfDue(now));
  if (log_.file && !failure_) Checked(*log_.file, log_.file->FlushIfDue(now));
}

void RecordOutput::TakeState(const Channel& channel) {
  if (!channel.writer || !channel.writer->Failed()) return;
  if (channel.writer->ReaderGone()) readerGone_ = true;
  else if (!failure_) failure_ = channel.writer->Error();
}

bool RecordOutput::Ended() {
  TakeState(stdout_);
  TakeState(log_);
  return failure_ || readerGone_;
}

bool RecordOutput::Write(const std::string& out, const std::string& log) {
  // Writers count what they are given to the end.
  if (!stdout_.writer && Ended()) return false;
  if (!out.empty()) ClearProgress();
  // A reader that went away is a stop: the record in flight still goes to
  // the log.
  const bool written = WriteTo(stdout_, out);
  if (log_) WriteTo(log_, log);
  return written && !Ended();
}

void RecordOutput::Fail(const std::string& reason) {
  // The first cause is kept: a later reason, or one given after the reader left, is dropped.
  if (!Ended()) failure_ = reason;
}

void RecordOutput::ClearProgress() {
  // Only Progress sets progressDrawn_, and only on a terminal, so a redirected stderr gets no
  // escape codes.
  if (progressDrawn_) std::fputs("\r\x1b[K", stderr);
  progressDrawn_ = false;
}

void RecordOutput::Notice(const std::string& line) {
  // Records that came before the notice are shown before it.
  FlushAll();
  ClearProgress();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void RecordOutput::Progress(const std::function<std::string()>& text) {
  if (!progressShown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progressAt_ < ProgressPeriod) return;
  progressAt_ = now;
  // The line goes below every record taken so far, never into one.
  FlushAll();
  std::fprintf(stderr, "\r%s\x1b[K", text().c_str());
  std::fflush(stderr);
  progressDrawn_ = true;
}

void RecordOutput::AdapterEvent(std::string_view kind, const std::string& detail) {
  const std::string json = SpecialRecordJson(kind, detail);
  ClearProgress();
  Write(SpecialRecordPiece(format_, kind, detail, json), json);
}

bool RecordOutput::AwaitAdapter(const std::string& why, std::chrono::seconds limit, exchange::StopSignal& stop,
                                const std::function<bool()>& reopen) {
  ++outages_;
  AdapterEvent("adapter-gone", why);
  FlushAll();  // told before the wait, which may be long
  const auto lost = std::chrono::steady_clock::now();
  if (!exchange::WaitForAdapter(lost, limit, reopen, [&](auto d) { return stop.WaitFor(d); })) {
    if (!stop.Stopped()) gone_ = why + exchange::NotBackText(limit);
    return false;
  }
  AdapterEvent("adapter-back", exchange::AdapterBackText(std::chrono::steady_clock::now() - lost));
  return true;
}

std::string SpecialRecordJson(std::string_view kind, const std::string& detail) {
  return "{\"record\":" + exchange::JsonQuoted(kind) + ",\"time\":" +
         exchange::JsonQuoted(exchange::IsoTimeUs(exchange::WallNsNow())) + ",\"detail\":" +
         exchange::JsonQuoted(detail) + "}\n";
}

std::string SpecialRecordPiece(exchange::RecordFormat format, std::string_view kind, const std::string& detail,
                               const std::string& json) {
  switch (format) {
    case exchange::RecordFormat::JsonLines: return json;
    case exchange::RecordFormat::Text: return std::string(kind) + ": " + detail + "\n";
    // A CSV table has no row for it: the summary tells.
    case exchange::RecordFormat::Csv: break;
  }
  return {};
}

std::string RecordsLostText(std::uint64_t count, const std::string& output) {
  return std::to_string(count) + (count == 1 ? " record" : " records") + " not written: " + output +
         " did not keep up";
}

std::string OutagesText(std::uint64_t outages) {
  if (outages == 0) return {};
  return "adapter gone " + std::to_string(outages) + (outages == 1 ? " time\n" : " times\n");
}

int RecordOutput::Finish(std::string summary) const {
  summary += OutagesText(outages_);
  for (const Channel* channel : {&stdout_, &log_}) {
    if (channel->writer && channel->writer->NotWritten() > 0) {
      summary += RecordsLostText(channel->writer->NotWritten(), channel->writer->Name()) + "\n";
    }
  }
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
  for (Channel* channel : {&stdout_, &log_}) {
    if (!channel->writer) continue;
    channel->writer->Close();
    TakeState(*channel);
  }
  if (stdout_.file && !Ended()) Checked(*stdout_.file, stdout_.file->Flush());
  if (log_.file && !failure_) Checked(*log_.file, log_.file->Sync());
  if (log_.writer && !log_.writer->File().Sync() && !failure_) failure_ = log_.writer->File().Error();
  ClearProgress();
  std::fflush(stderr);
}

int RecordOutput::ExitStatus(int status) const {
  // A failed write outranks the status passed in: ExitAdapterGone together with a failure ends as
  // ExitUsage.
  if (!failure_) return status;
  std::fprintf(stderr, "cannot write %s\n", failure_->c_str());
  return ExitUsage;
}

}  // namespace app
