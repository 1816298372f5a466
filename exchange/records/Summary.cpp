/*
 * Adds up a run as it goes, without keeping its records. Add puts each record into the totals, the
 * counts by verdict, a latency histogram and, if asked for, the counts and failure texts of its
 * request. The other methods only read those sums: LatencyOf finds the median and p99 by walking
 * the histogram, ProgressOf derives the pace and the time left, and Text prints the totals. Passes
 * decides what counts as a failure throughout, so the summary's rule shapes all the failure
 * counts.
 */
#include "exchange/records/Summary.h"

#include <algorithm>
#include <cmath>

#include "exchange/records/Escape.h"

namespace exchange {
namespace {

using protocol::Verdict;

// Latencies below this many microseconds are counted one by one; longer ones
// (a timeout set far beyond the line's pace) in whole milliseconds above it.
constexpr std::size_t FineLatencyBuckets = 100'000;
constexpr std::size_t CoarseLatencyBuckets = 100'000;
// Failures a report lists one by one per request; the rest are counted.
constexpr std::size_t ListedFailures = 20;

std::string Number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// The number is counted from 1, so the record with index 0 reads "exchange 1".
std::string DescribeFailure(const Record& r) {
  std::string text = "exchange " + Number(r.index + 1) + " at " + IsoTime(r.timeMs) + ": " +
                     std::string(protocol::VerdictName(r.Verdict()));
  const std::string detail = r.Detail();
  if (!detail.empty()) text += " (" + detail + ")";
  text += "; sent " + HexBytes(r.Request()) + "; received " +
          (r.Received().empty() ? std::string("nothing") : HexBytes(r.Received()));
  return text;
}

// Under the Scan rule a request nobody answers passes too; any other verdict is treated as under
// the other rules.
bool RunSummary::Passes(const Record& r) const {
  return r.Passed() || (rule_ == SummaryRule::Scan && r.Verdict() == Verdict::NoReply);
}

void RunSummary::Add(const Record& r) {
  ++exchanges_;
  const auto v = static_cast<std::size_t>(r.Verdict());
  // Counted whether it passes or not, unlike failedBy_: a scan's unanswered requests show up here
  // but not among the failures.
  ++byVerdict_[v];
  const bool passes = Passes(r);
  if (passes) ++passed_;
  else ++failedBy_[v];

  if (r.completeUs != NotSeen) {
    const auto us = static_cast<std::size_t>(r.completeUs);
    // Up to 99,999 us the bucket is the latency itself. Above that, 250,700 us goes to 100,000 +
    // 250 = 100,250, which reads back as 250,000. Whatever lies beyond the range lands in the last
    // bucket, 199,999.
    const std::size_t bucket =
        us < FineLatencyBuckets ? us : std::min(FineLatencyBuckets + us / 1000, FineLatencyBuckets + CoarseLatencyBuckets - 1);
    // The histogram reaches only as far as the longest latency seen: a short
    // run never zeroes the whole range (1.6 MB) for a few samples.
    if (bucket >= latencyCounts_.size()) latencyCounts_.resize(bucket + 1, 0);
    ++latencyCounts_[bucket];
    // The first sample sets both the minimum and the maximum, so latencySamples_ may only be
    // raised after these two lines.
    latencyMin_ = latencySamples_ == 0 ? r.completeUs : std::min<std::int64_t>(latencyMin_, r.completeUs);
    latencyMax_ = latencySamples_ == 0 ? r.completeUs : std::max<std::int64_t>(latencyMax_, r.completeUs);
    ++latencySamples_;
  }

  if (perRequest_ == PerRequestCounts::NotKept) return;
  // Grows to the highest request seen; requests skipped on the way have zero counts.
  if (requests_.size() <= r.requestIndex) requests_.resize(r.requestIndex + 1);
  Counts& p = requests_[r.requestIndex];
  ++p.exchanges;
  p.AddWall(r.wallUs);
  if (!passes) {
    ++p.failed;
    if (r.Verdict() == Verdict::DeviceError) ++p.deviceErrors;
    // Two limits hold for the texts, one for the whole run and one for each request. The counts
    // above go on past both.
    if (described_ < MaxDescribedFailures) {
      std::vector<std::string>& listed = failures_[r.requestIndex];
      if (listed.size() < ListedFailures) {
        listed.push_back(DescribeFailure(r));
        ++described_;
      }
    }
  }
}

RunSummary::PerRequest RunSummary::Request(std::size_t index) const {
  PerRequest p;
  if (index >= requests_.size()) return p;
  const Counts& c = requests_[index];
  p.exchanges = c.exchanges;
  p.failed = c.failed;
  p.deviceErrors = c.deviceErrors;
  p.wallUs = c.WallUs();
  if (c.failed > 0) {
    // A failed request may have no texts, when the run's limit was reached before its first
    // failure.
    if (const auto listed = failures_.find(static_cast<std::uint32_t>(index)); listed != failures_.end()) {
      p.failures = listed->second;
    }
  }
  return p;
}

std::optional<RunSummary::Latency> RunSummary::LatencyOf() const {
  if (latencySamples_ == 0) return std::nullopt;
  const auto valueOf = [](std::size_t bucket) -> std::int64_t {
    return bucket < FineLatencyBuckets ? static_cast<std::int64_t>(bucket)
                                       : static_cast<std::int64_t>((bucket - FineLatencyBuckets) * 1000);
  };
  // The sample at rank k (from 1) in the histogram.
  const auto atRank = [&](std::uint64_t k) {
    // Adds up the buckets from the shortest latency until k samples are covered: with samples 3, 5
    // and 9, rank 2 gives 5.
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < latencyCounts_.size(); ++b) {
      seen += latencyCounts_[b];
      if (seen >= k) return valueOf(b);
    }
    return latencyMax_;
  };
  Latency out;
  out.min = latencyMin_;
  out.max = latencyMax_;
  // The lower middle for an even count: 4 samples take rank 2, 5 take rank 3.
  out.median = atRank((latencySamples_ + 1) / 2);
  // Rounded up, so 150 samples take rank 149, and with 10 it is the longest one's bucket.
  out.p99 = atRank(static_cast<std::uint64_t>(std::ceil(static_cast<double>(latencySamples_) * 0.99)));
  return out;
}

Progress RunSummary::ProgressOf(std::uint64_t planned, std::chrono::steady_clock::duration elapsed) const {
  Progress p;
  p.done = exchanges_;
  p.planned = planned;
  p.passed = passed_;
  p.failed = Failed();
  const double seconds = std::chrono::duration<double>(elapsed).count();
  p.perSecond = seconds > 0 ? static_cast<double>(exchanges_) / seconds : 0;
  // Also keeps the unsigned subtraction from wrapping once the plan is reached. With 200 of 1000
  // done in 10 s, the pace is 20 a second and 40 s are left.
  if (p.perSecond > 0 && planned > exchanges_) {
    p.left = std::chrono::seconds(static_cast<std::int64_t>(static_cast<double>(planned - exchanges_) / p.perSecond));
  }
  return p;
}

std::string RunSummary::Text() const {
  std::string text = "exchanges: " + Number(exchanges_) + ", passed: " + Number(passed_) +
                     ", failed: " + Number(Failed());
  std::string by;
  for (std::size_t v = 0; v < protocol::VerdictCount; ++v) {
    if (byVerdict_[v] == 0) continue;
    by += (by.empty() ? "" : ", ") + std::string(protocol::VerdictName(static_cast<Verdict>(v))) + " " +
          Number(byVerdict_[v]);
  }
  if (!by.empty()) text += " (" + by + ")";
  text += '\n';
  if (const std::optional<Latency> l = LatencyOf()) {
    text += "latency us: min " + std::to_string(l->min) + ", median " + std::to_string(l->median) + ", p99 " +
            std::to_string(l->p99) + ", max " + std::to_string(l->max) + '\n';
  } else {
    text += "latency us: no complete reply\n";
  }
  return text;
}

}  // namespace exchange
