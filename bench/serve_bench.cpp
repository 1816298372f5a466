// serve on a pseudo-terminal: how close to the asked delay the answers go out
// (from the request's last byte heard to the answer's first byte written) at
// 1,000 requests a second, and whether memory stays flat over a million
// requests sent as fast as the terminal takes them.
//
// Run: build/<dir>/bench/serve_bench
//   counters: median_over_us and p99_over_us (turnaround minus the asked
//   delay); rss_growth_kb over the million.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TurnaroundCounters.h"
#include "exchange/serve/PtyLine.h"
#include "exchange/serve/Serve.h"
#include "protocol/Frame.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads the file word by word until the token "VmRSS:"; the number after it is the resident size
// in kilobytes. Gives -1 if the token is never met, as when the file cannot be opened.
long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return -1;
}

// A server stepped on its own thread; it keeps the turnarounds and counts.
class Served {
 public:
  // The thread starts last because its loop uses server_ from the first step. A line that fails to
  // open throws before that, so there is no thread left to join.
  explicit Served(std::chrono::microseconds delay) {
    sim::AnswerRule rule;
    rule.to = 1;
    rule.delay = delay;
    std::string error;
    auto line = exchange::OpenPtyLine(path_, error);
    if (!line) throw std::runtime_error(error);
    server_ = std::make_unique<exchange::Server>(exchange::ServeSettings{}, std::move(line), sim::DeviceModel({rule}));
    thread_ = std::thread([this] {
      std::vector<exchange::ServeRecord> records;
      std::string e;
      while (!stop_.load()) {
        // The time passed is 10 ms ahead, and stop_ is looked at only between steps.
        server_->Step(Clock::now() + 10ms, records, e);
        std::lock_guard lock(mutex_);
        for (const exchange::ServeRecord& r : records) {
          // Records without a turnaround are left out, so the list can be shorter than the number
          // of records.
          if (r.turnaroundUs && keep_) turnarounds_.push_back(*r.turnaroundUs);
        }
        records.clear();
      }
    });
  }
  ~Served() {
    // The flag must be set before the join, or the loop would never end; the join must come before
    // the members the thread uses are destroyed.
    stop_.store(true);
    thread_.join();
  }
  const std::string& Path() const { return path_; }
  void KeepTurnarounds(bool on) { keep_ = on; }
  std::vector<std::int64_t> Turnarounds() {
    std::lock_guard lock(mutex_);
    return turnarounds_;
  }
  std::uint64_t Heard() const { return server_->Counts().heard; }

 private:
  std::string path_;
  std::unique_ptr<exchange::Server> server_;
  std::mutex mutex_;
  std::vector<std::int64_t> turnarounds_;
  bool keep_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Raw mode keeps the terminal from echoing, editing or translating the frame bytes. O_NONBLOCK is
// what lets Drain return once nothing is left to read. The caller closes the descriptor.
int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

// Throws away the answers waiting on fd, so that they don't pile up in the terminal.
void Drain(int fd) {
  std::uint8_t buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

void BM_ServeTurnaround(benchmark::State& state) {
  constexpr int Requests = 1000;
  const std::chrono::microseconds delay(state.range(0));
  Served served(delay);
  const int fd = OpenRaw(served.Path());
  for (auto _ : state) {
    auto next = Clock::now();
    for (int i = 0; i < Requests; ++i) {
      // The cast wraps at 256, so request 256 carries 0 again and the last one, 999, carries 231.
      const std::vector<std::uint8_t> f = protocol::MakeFrame({1, 16, static_cast<std::uint8_t>(i), 3, 0}, {});
      benchmark::DoNotOptimize(::write(fd, f.data(), f.size()));
      Drain(fd);
      // Adding to the planned time, not to the current one, keeps the time spent on writing and
      // draining from stretching the 1 ms period.
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    // The last answer is still due after the loop; with a delay of 5000 us this waits 25 ms.
    std::this_thread::sleep_for(delay + 20ms);
    Drain(fd);
  }
  std::vector<std::int64_t> t = served.Turnarounds();
  ::close(fd);
  // Leaves only the excess: a turnaround of 540 us at a delay of 500 becomes 40.
  for (std::int64_t& v : t) v -= delay.count();
  ReportTurnaroundsOver(state, std::move(t));
}
BENCHMARK(BM_ServeTurnaround)->Arg(100)->Arg(500)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ServeMemoryOverAMillionRequests(benchmark::State& state) {
  constexpr std::size_t Requests = 1'000'000;
  constexpr std::size_t Batch = 100;
  Served served(0us);
  // Kept turnarounds would grow by 8 bytes each, about 8 MB over a million, and would show up as
  // memory growth.
  served.KeepTurnarounds(false);
  const int fd = OpenRaw(served.Path());
  std::vector<std::uint8_t> batch;
  for (std::size_t i = 0; i < Batch; ++i) {
    const std::vector<std::uint8_t> f = protocol::MakeFrame({1, 16, static_cast<std::uint8_t>(i), 3, 0}, {});
    batch.insert(batch.end(), f.begin(), f.end());
  }
  long before = 0;
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < Requests; sent += Batch) {
      // The baseline is taken after 100,000 requests, so warm-up allocations don't count. The test
      // is met exactly because sent moves in steps of 100.
      if (sent == Requests / 10) before = ResidentKilobytes();
      std::size_t done = 0;
      while (done < batch.size()) {
        // A write may take only part of the batch, so done marks where the next one resumes, even
        // in the middle of a frame.
        const ssize_t n = ::write(fd, batch.data() + done, batch.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else std::this_thread::sleep_for(50us);
        Drain(fd);
      }
    }
    std::this_thread::sleep_for(200ms);
    Drain(fd);
  }
  ::close(fd);
  state.counters["heard"] = static_cast<double>(served.Heard());
  state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
}
BENCHMARK(BM_ServeMemoryOverAMillionRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
