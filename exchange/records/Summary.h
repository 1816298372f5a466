#pragma once
// What a run has given so far, in one value: exchanges done and planned,
// passed, failed by verdict, latency, rate and time left. The command line's
// progress line and summary, the JUnit report and the workbench's status bar
// all read it.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "exchange/records/Record.h"
#include "protocol/Verdict.h"

namespace exchange {

// How a run's records are counted.
enum class SummaryRule : std::uint8_t {
  Exchanges,  // every exchange must pass
  Scan,       // an address that stays silent is no failure
};

// Where a run stands, for a progress line or bar.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t planned = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  double perSecond = 0;
  // Nothing until the rate is known, or when nothing is left.
  std::optional<std::chrono::seconds> left;
};

// What a summary keeps of each request of the plan: only a report (JUnit)
// reads it, and a list of millions of rows would otherwise pay for it.
enum class PerRequestCounts : bool { Kept, NotKept };

class RunSummary {
 public:
  explicit RunSummary(SummaryRule rule = SummaryRule::Exchanges, PerRequestCounts perRequest = PerRequestCounts::Kept)
      : rule_(rule), perRequest_(perRequest) {}

  // Whether a record counts as passed under this summary's rule.
  bool Passes(const Record& record) const;
  void Add(const Record& record);

  std::uint64_t Exchanges() const { return exchanges_; }
  std::uint64_t Passed() const { return passed_; }
  std::uint64_t Failed() const { return exchanges_ - passed_; }
  // Exchanges with this verdict, passed or not.
  std::uint64_t Count(protocol::Verdict verdict) const { return byVerdict_[static_cast<std::size_t>(verdict)]; }
  // Failed exchanges with this verdict.
  std::uint64_t FailedBy(protocol::Verdict verdict) const {
    return failedBy_[static_cast<std::size_t>(verdict)];
  }

  // Latency to the complete reply over the exchanges that saw one, in
  // microseconds; nothing when there was none.
  struct Latency {
    std::int64_t min = 0, median = 0, p99 = 0, max = 0;
  };
  std::optional<Latency> LatencyOf() const;

  Progress ProgressOf(std::uint64_t planned, std::chrono::steady_clock::duration elapsed) const;

  // The lines printed at the end of a run.
  std::string Text() const;

  // Per request of the plan, repeats folded in: what JUnit reports. Nothing
  // when the summary keeps no per-request counts.
  struct PerRequest {
    std::uint64_t exchanges = 0;
    std::uint64_t failed = 0;
    std::uint64_t deviceErrors = 0;
    // The first few, described; none past the run's first MaxDescribedFailures
    // (the rest are counted in `failed`).
    std::vector<std::string> failures;
    std::int64_t wallUs = 0;            // the exchanges' own time, summed
  };
  // Requests seen so far (the highest index plus one), and one of them.
  std::size_t RequestCount() const { return requests_.size(); }
  PerRequest Request(std::size_t index) const;

 private:
  SummaryRule rule_;
  PerRequestCounts perRequest_;
  std::uint64_t exchanges_ = 0;
  std::uint64_t passed_ = 0;
  std::array<std::uint64_t, protocol::VerdictCount> byVerdict_{};
  std::array<std::uint64_t, protocol::VerdictCount> failedBy_{};
  // Kept in a histogram of microseconds so a long run stays flat in memory.
  std::vector<std::uint64_t> latencyCounts_;
  std::int64_t latencyMin_ = 0, latencyMax_ = 0;
  std::uint64_t latencySamples_ = 0;
  // A list of millions of rows keeps 20 bytes a request here, in blocks (a
  // growing list is never copied whole, so its peak is its size); the few
  // failures listed, only for the requests that failed.
  struct Counts {
    std::uint32_t exchanges = 0;
    std::uint32_t failed = 0;
    std::uint32_t deviceErrors = 0;
    // The exchanges' own time in microseconds, as two halves: no padding.
    std::uint32_t wallLow = 0;
    std::uint32_t wallHigh = 0;
    std::int64_t WallUs() const { return static_cast<std::int64_t>((std::uint64_t{wallHigh} << 32) | wallLow); }
    void AddWall(std::int64_t us) {
      const auto sum = static_cast<std::uint64_t>(WallUs() + us);
      wallLow = static_cast<std::uint32_t>(sum);
      wallHigh = static_cast<std::uint32_t>(sum >> 32);
    }
  };
  std::deque<Counts> requests_;
  std::unordered_map<std::uint32_t, std::vector<std::string>> failures_;
  std::size_t described_ = 0;
};

// Failures a summary describes in all (a report lists them): about 240 bytes
// each, so a run failing every row of a long list stays within a few tens of
// megabytes.
inline constexpr std::size_t MaxDescribedFailures = 100'000;

// One line describing a failed exchange, for reports.
std::string DescribeFailure(const Record& record);

}  // namespace exchange
