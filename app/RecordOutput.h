#pragma once
// Where the records of a subcommand go: stdout in the chosen format, the
// --log file as JSON Lines, and on a terminal's stderr a progress line and
// the notices between them. Each record is written whole or not at all; the
// first write that fails ends the output (a closed stdout ends it quietly),
// and the subcommand ends with exit status 2 after its summary.
//
// A job that must never wait for its outputs (serve: its answers are due on
// time) has them written by threads of their own (exchange/BufferedWriter):
// records that find an output's buffer full are not written there, a
// `records-lost` record says so where the output goes on, and the summary
// counts them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exchange/records/BufferedOutput.h"
#include "exchange/records/BufferedWriter.h"
#include "exchange/records/Fields.h"
#include "exchange/records/OutputFile.h"
#include "exchange/records/Writers.h"
#include "exchange/session/Reconnect.h"

namespace app {

class RecordOutput {
 public:
  // Opens `logPath` for appending (no log when it is empty); throws
  // UsageError when it cannot. Records go on stdout as `format` has them, up
  // to `count` of them when given.
  enum class Writing : std::uint8_t { Direct, OwnThreads };
  explicit RecordOutput(const std::string& logPath, exchange::RecordFormat format = exchange::RecordFormat::Text,
                        std::optional<std::uint64_t> count = std::nullopt, Writing writing = Writing::Direct);
  ~RecordOutput();
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

  bool HasLog() const { return static_cast<bool>(log_); }
  exchange::RecordFormat Format() const { return format_; }
  // Whether one more record may go on stdout (it is then counted): false
  // once --count of them have.
  bool TakeRecord();
  bool CountReached() const { return count_ && taken_ >= *count_; }
  // A record's piece for stdout and the same for the log; either may be
  // empty. False once the output has ended.
  bool Write(const std::string& out, const std::string& log = {});
  // From now on records written here (not by writers of their own) go in
  // blocks (exchange/records/BufferedOutput.h), each at most
  // `flushInterval` after its first record: for a job that calls FlushIfDue
  // between its reads.
  void WriteInBlocks(std::chrono::milliseconds flushInterval);
  // Writes the records that have waited the flush interval.
  void FlushIfDue();
  // Another file of the subcommand (a pcapng capture) failed: the output
  // ends as when one of its own fails.
  void Fail(const std::string& reason);
  // The reader of another file (`path`, a fifo) went away: the output ends
  // quietly, and the summary names that file rather than stdout.
  void ReaderLeft(const std::string& path) {
    if (!readerGone_) readerGoneOf_ = path;
    readerGone_ = true;
  }
  bool Ended();
  const std::optional<std::string>& Failure() const { return failure_; }
  bool ReaderGone() const { return readerGone_; }

  // A line on stderr, the progress line cleared first.
  void Notice(const std::string& line);
  // The progress line, on a terminal only: `text` is asked for at most four
  // times a second.
  void Progress(const std::function<std::string()>& text);
  // An adapter that went away or came back, where the records have no kind
  // of their own for it: an object in JSON Lines and in the log, "kind:
  // detail" as text; a CSV table has no row for it (the summary tells).
  void AdapterEvent(std::string_view kind, const std::string& detail);

  // The adapter went away (`why`) under a subcommand whose records have no
  // kind of their own for it: one adapter-gone record, a wait of up to
  // `limit` for the same adapter (`reopen` tries it; `stop` ends the wait at
  // once), and adapter-back with the gap. False when it is not back; Gone()
  // then says why, unless the wait was stopped.
  bool AwaitAdapter(const std::string& why, std::chrono::seconds limit, exchange::StopSignal& stop,
                    const std::function<bool()>& reopen);
  const std::optional<std::string>& Gone() const { return gone_; }

  // Writes what the writers hold, syncs the log to disk and clears the
  // progress line; a failed sync is the output's failure.
  void Close();
  // Writes `summary` on stderr with the outages, the records an output did
  // not keep up with, the adapter gone for good and a closed stdout; then "cannot write ..." and exit status 2 when the
  // output failed, exit status 2 when the adapter is gone, 0 otherwise.
  int Finish(std::string summary) const;
  // After the summary: "cannot write ..." and exit status 2 when the output
  // failed, `status` otherwise.
  int ExitStatus(int status) const;

 private:
  // Stdout or the log: written here (at once, or in blocks), or by a writer
  // of its own.
  struct Channel {
    std::unique_ptr<exchange::BufferedOutput> file;
    std::unique_ptr<exchange::BufferedWriter> writer;
    explicit operator bool() const { return file || writer; }
  };
  Channel ChannelOf(std::unique_ptr<exchange::OutputFile> file, Writing writing, exchange::RecordFormat format) const;
  bool WriteTo(Channel& channel, const std::string& piece);
  // After a write or a flush of `file`: false, with the failure kept, when it failed.
  bool Checked(exchange::BufferedOutput& file, bool written);
  // Writes every record waiting here, whatever the time.
  void FlushAll();
  // A writer's failure becomes the output's.
  void TakeState(const Channel& channel);
  void ClearProgress();

  exchange::RecordFormat format_;
  std::optional<std::uint64_t> count_;
  std::uint64_t taken_ = 0;
  Channel stdout_;
  Channel log_;
  std::optional<std::string> failure_;
  bool readerGone_ = false;
  // The file whose reader went away; empty: stdout's.
  std::string readerGoneOf_;
  std::uint64_t outages_ = 0;
  std::optional<std::string> gone_;
  bool progressShown_;
  bool progressDrawn_ = false;
  std::chrono::steady_clock::time_point progressAt_{};
};

// "adapter gone 2 times" for a summary; nothing for none.
std::string OutagesText(std::uint64_t outages);
// A record of a kind that the records have none of their own for (an adapter
// gone or back, records lost): `{"record":KIND,"time":...,"detail":...}`.
std::string SpecialRecordJson(std::string_view kind, const std::string& detail);
// The piece of such a record for an output in `format`, given its JSON.
std::string SpecialRecordPiece(exchange::RecordFormat format, std::string_view kind, const std::string& detail,
                               const std::string& json);
inline constexpr std::string_view RecordsLostKind = "records-lost";
// What a records-lost record says: "N records not written: OUTPUT did not
// keep up".
std::string RecordsLostText(std::uint64_t count, const std::string& output);

// A row in the chosen format: a CSV row, a JSON line, or its text.
template <typename Row>
std::string RecordPiece(exchange::RecordFormat format, std::span<const exchange::Field<Row>> fields, const Row& row,
                        std::string (*text)(const Row&)) {
  switch (format) {
    case exchange::RecordFormat::Csv: return exchange::CsvRowOf(fields, row);
    case exchange::RecordFormat::JsonLines: return exchange::JsonRowOf(fields, row);
    case exchange::RecordFormat::Text: break;
  }
  return text(row);
}

}  // namespace app
