#pragma once
// Records as text for people and for tools: the monitor's lines, CSV, JSON
// Lines, and the JUnit XML that CI servers read.

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/Record.h"
#include "exchange/Run.h"

namespace exchange {

enum class RecordFormat { Text, Csv, JsonLines };

class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  // Writes what comes before the first record (the CSV header row).
  virtual void Begin() {}
  virtual void Write(const Record& record) = 0;
};

// Text: the monitor's two lines for the exchange, exactly as the window shows
// them (sent, then reply), then a verdict line.
// CSV: a header row, then one row per record. JSON Lines: one object a line.
std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, std::ostream& out);

// The monitor's lines for a record: the frame sent, and the reply as the
// window shows it (from the byte after the first, as long as the reply's
// length field says).
std::string SentLineOf(const Record& record);
std::string ReplyLineOf(const Record& record);

// One record as a CSV row (no line end) and as a JSON object.
std::string CsvHeader();
std::string CsvRow(const Record& record);
std::string JsonLine(const Record& record);

// A text as a JSON string and as a CSV field (quoted only where it must be);
// bytes that are not UTF-8 become U+FFFD.
std::string JsonQuoted(std::string_view text);
std::string CsvQuoted(std::string_view text);

// Hex bytes as the monitor writes them: "A5 0C 01", no trailing space.
std::string HexBytes(std::span<const std::uint8_t> bytes);

// What a run gave, folded per request, for the summary and the JUnit file.
class RunSummary {
 public:
  // For a scan, an address that stays silent is no failure.
  explicit RunSummary(bool silencePasses = false) : silencePasses_(silencePasses) {}

  // Whether a record counts as passed here.
  bool Passes(const Record& record) const;
  void Add(const Record& record);
  std::uint64_t Exchanges() const { return exchanges_; }
  std::uint64_t Passed() const { return passed_; }
  std::uint64_t Failed() const { return exchanges_ - passed_; }
  std::uint64_t FailedBy(protocol::Verdict verdict) const;
  // Latency to the complete reply over the exchanges that saw one, in
  // microseconds: min, median, p99, max; false when there was none.
  struct Latency {
    std::int64_t min = 0, median = 0, p99 = 0, max = 0;
  };
  bool LatencyOf(Latency& out) const;

  // The lines printed at the end of a run.
  std::string Text() const;
  // JUnit XML: one test case per request of the plan, repeats folded in,
  // failures listed. `suite` names the test suite (the frame list's name).
  std::string JUnit(const std::string& suite, const RunPlan& plan, double seconds) const;

 private:
  struct PerRequest {
    std::uint64_t exchanges = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> failures;  // the first few, described
    double seconds = 0;
  };
  bool silencePasses_;
  std::uint64_t exchanges_ = 0;
  std::uint64_t passed_ = 0;
  std::uint64_t byVerdict_[protocol::VerdictCount] = {};
  // Kept in a histogram of microseconds so a long run stays flat in memory.
  std::vector<std::uint64_t> latencyCounts_;
  std::int64_t latencyMin_ = 0, latencyMax_ = 0;
  std::uint64_t latencySamples_ = 0;
  std::vector<PerRequest> requests_;
};

}  // namespace exchange
