// The Lua dissector as tshark runs it: `tshark -2 -r FILE` (both passes, the
// summary lines to /dev/null) over captures of 10^5 and 10^6 packets written
// by our pcapng writer, with wireshark/rs485.lua, with the minimal dissector
// beside this file (the same fields and the checksum, nothing else) and with
// no dissector at all (tshark's own cost). Each is a fresh process in an empty
// HOME, run one after the other.
//
//   <name>UsPerPacket   wall time a packet
//   <name>PeakMB        the process's peak resident memory
//   TimeToMinimal       rs485.lua's time against the minimal dissector's
//   BeyondMinimalMB     rs485.lua's peak memory less the minimal dissector's:
//                       the same for both file lengths when it is flat
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "exchange/capture/Pcapng.h"
#include "protocol/Frame.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::int64_t ByteUs = 44;  // 250,000 baud 8N2
constexpr std::int64_t TurnaroundUs = 100;
constexpr std::int64_t BreakUs = 1000;
constexpr std::int64_t UnansweredWaitUs = 20000;
constexpr std::uint8_t Master = 16;
// 2026-12-22 10:00:00 UTC.
constexpr std::int64_t WallAtZero = 1797933600LL * 1000000000LL;

// A master polling devices 1..3 without pause: every 100th request is left
// unanswered, every 50th reply has a wrong checksum, every 200th answers with
// the wrong transaction.
bool WriteCapture(const fs::path& path, std::size_t packets) {
  exchange::PcapStatus status;
  const auto writer = exchange::PcapngWriter::Open(path.string(), {}, status);
  if (!writer) return false;
  std::mt19937 random(485);
  std::int64_t nowUs = 0;
  const auto write = [&](const Bytes& bytes, exchange::PcapDirection direction) {
    exchange::PcapPacket packet;
    packet.timeNs = WallAtZero + nowUs * 1000;
    packet.durationUs = static_cast<std::uint32_t>(bytes.size() * ByteUs);
    packet.direction = direction;
    packet.flags = exchange::PcapFlag::BreakBefore;
    packet.bytes = bytes;
    if (status) status = writer->Write(packet);
    nowUs += static_cast<std::int64_t>(bytes.size()) * ByteUs;
  };
  std::uint8_t transaction = 0;
  for (std::size_t i = 0; writer->Packets() < packets && status; ++i, ++transaction) {
    const auto device = static_cast<std::uint8_t>(1 + i % 3);
    write(protocol::MakeFrame({device, Master, transaction, 3, 0}, {}), exchange::PcapDirection::MasterToDevice);
    if (i % 100 == 99) {
      nowUs += UnansweredWaitUs + BreakUs;
      continue;
    }
    Bytes data(random() % 16);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const auto answered = static_cast<std::uint8_t>(i % 200 == 199 ? transaction + 1 : transaction);
    Bytes reply = protocol::MakeFrame({Master, device, answered, 3, 0}, data);
    if (i % 50 == 49) reply.back() ^= 0x01;
    nowUs += TurnaroundUs;
    if (writer->Packets() < packets) write(reply, exchange::PcapDirection::DeviceToMaster);
    nowUs += BreakUs;
  }
  if (status) status = writer->Close();
  return static_cast<bool>(status);
}

struct Outcome {
  bool ok = false;
  double seconds = 0;
  double peakMb = 0;
};

// tshark over the capture with `lua` loaded (none when empty).
Outcome RunTshark(const fs::path& capture, const std::string& lua, const fs::path& home) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // The minimal dissector takes its fields from the shipped one, named as
    // its argument (the shipped one ignores it).
    const std::string script = "lua_script:" + lua;
    const std::string argument = std::string("lua_script1:") + RS485_DISSECTOR;
    if (lua.empty()) {
      ::execl(RS485_TSHARK, RS485_TSHARK, "-2", "-r", capture.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execl(RS485_TSHARK, RS485_TSHARK, "-2", "-r", capture.c_str(), "-X", script.c_str(), "-X", argument.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return {};
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void Dissect(benchmark::State& state) {
  const auto packets = static_cast<std::size_t>(state.range(0));
  const fs::path work = fs::temp_directory_path() / ("dissector-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "home");
  const fs::path capture = work / "capture.pcapng";
  if (!WriteCapture(capture, packets)) {
    state.SkipWithError("the capture could not be written");
    fs::remove_all(work);
    return;
  }
  struct Case {
    std::string name;
    std::string lua;
    double seconds = 0;
    double peakMb = 0;
  };
  std::vector<Case> cases = {{"Bare", ""}, {"Minimal", RS485_MINIMAL_DISSECTOR}, {"Shipped", RS485_DISSECTOR}};
  for (auto _ : state) {
    for (Case& c : cases) {
      const Outcome outcome = RunTshark(capture, c.lua, work / "home");
      if (!outcome.ok) {
        state.SkipWithError(("tshark failed with the " + c.name + " case").c_str());
        fs::remove_all(work);
        return;
      }
      c.seconds += outcome.seconds;
      c.peakMb = std::max(c.peakMb, outcome.peakMb);
    }
  }
  const auto runs = static_cast<double>(state.iterations());
  for (const Case& c : cases) {
    state.counters[c.name + "UsPerPacket"] = c.seconds / runs / static_cast<double>(packets) * 1e6;
    state.counters[c.name + "PeakMB"] = c.peakMb;
  }
  state.counters["TimeToMinimal"] = cases[2].seconds / cases[1].seconds;
  state.counters["BeyondMinimalMB"] = cases[2].peakMb - cases[1].peakMb;
  fs::remove_all(work);
}

BENCHMARK(Dissect)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
