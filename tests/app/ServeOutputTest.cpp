// serve whose stdout is not read: a master of the test's own asks on the
// pseudo-terminal and every answer comes within its delay, whether the reader
// never reads or stalls and then catches up; what could not be written is
// counted (records-lost records, the summary) and nothing is lost in silence.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Line.h"
#include "tests/support/TempFile.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::TempFile;

constexpr std::chrono::microseconds AnswerDelay{1000};
// How late an answer may come beyond its delay.
constexpr std::chrono::microseconds Slack{2000};
// Big requests, so the records outgrow stdout's pipe and the buffer soon.
constexpr std::size_t DataBytes = 245;
constexpr int Burst = 700;
// A fast line, so the burst takes a few seconds.
constexpr std::uint32_t Baud = 1'000'000;
constexpr char Table[] = "to,command,data,reply_command,reply_data,delay_us\n1,,,,same,1000\n";

// serve started with its stdout on a pipe that the test reads only when
// it wants to, and its stderr in a file.
class UnreadServe {
 public:
  UnreadServe() : table_("unread-table.csv", Table), link_("unread-port"), errors_("unread-errors") {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> args = {RS485_MONITOR_PROGRAM, "serve", "--pty", "--pty-link", link_.Path(),
                                     "--table", table_.Path(), "--format", "jsonl", "--baud", std::to_string(Baud)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, RS485_MONITOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
  }
  ~UnreadServe() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (port_ >= 0) ::close(port_);
    if (read_ >= 0) ::close(read_);
  }

  // The port, open raw, once serve has made its link.
  bool Ready() {
    const auto until = Clock::now() + 10s;
    std::error_code ec;
    while (Clock::now() < until && !std::filesystem::is_symlink(link_.Path(), ec)) std::this_thread::sleep_for(10ms);
    port_ = ::open(link_.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port_ < 0) return false;
    termios raw{};
    ::tcgetattr(port_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(port_, TCSANOW, &raw);
    return true;
  }

  // One request; how long after its last byte would have left a real line
  // (the pseudo-terminal takes it at once) its answer's first byte came, once
  // the whole answer is in (none when it did not come).
  std::optional<std::chrono::microseconds> Ask(std::uint8_t transaction) {
    const std::vector<std::uint8_t> data(DataBytes, transaction);
    const std::vector<std::uint8_t> frame = protocol::MakeFrame({1, 0, transaction, 3, 0}, data);
    if (::write(port_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return std::nullopt;
    protocol::LineSetting line;
    line.baud = Baud;
    const auto sent = Clock::now() + std::chrono::duration_cast<Clock::duration>(line.LineTime(frame.size()));
    std::optional<Clock::time_point> first;
    // The pseudo-terminal's break byte, then the answer.
    std::size_t want = frame.size() + 1;
    std::uint8_t buffer[1024];
    while (want > 0) {
      pollfd p{port_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
      const ssize_t n = ::read(port_, buffer, std::min(sizeof buffer, want));
      if (n <= 0) return std::nullopt;
      if (!first) first = Clock::now();
      want -= static_cast<std::size_t>(n);
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(*first - sent);
  }

  // Reads stdout until nothing has come for a while.
  void Drain() {
    char buffer[65536];
    for (;;) {
      pollfd p{read_, POLLIN, 0};
      if (::poll(&p, 1, 300) <= 0) return;
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n <= 0) return;
      out_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // SIGTERM, then the exit status (-1 when it did not end within the time).
  int Stop() {
    ::kill(pid_, SIGTERM);
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  bool Started() const { return pid_ > 0 && read_ >= 0; }
  const std::string& Output() const { return out_; }
  std::string Errors() const { return errors_.Text(); }

 private:
  TempFile table_;
  TempFile link_;
  TempFile errors_;
  pid_t pid_ = -1;
  int read_ = -1;
  int port_ = -1;
  std::optional<int> status_;
  std::string out_;
};

std::uint64_t Number(const std::string& text, const std::regex& pattern) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? std::stoull(m[1]) : 0;
}

// Whole lines of stdout (a stop may leave one cut short): serve's records and
// the count that records-lost records give.
struct Lines {
  std::uint64_t records = 0;
  std::uint64_t lostRecords = 0;
  std::uint64_t lost = 0;
};
Lines WholeLines(const std::string& out) {
  Lines lines;
  std::size_t start = 0;
  static const std::regex lost(R"re("record":"records-lost".*"detail":"(\d+) records? not written: stdout did not keep up")re");
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.find("\"record\":\"records-lost\"") != std::string::npos) {
      ++lines.lostRecords;
      lines.lost += Number(line, lost);
    } else if (line.find("\"outcome\":\"answered\"") != std::string::npos) {
      ++lines.records;
    }
  }
  return lines;
}

struct UnreadCase {
  const char* name;
  // After the burst the reader catches up, and a few more are asked.
  bool catchesUp;
  // A stop while nobody reads ends a wait for room: the output failed.
  int exitStatus;
};

class ServeUnreadOutput : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(ServeUnreadOutput, EveryAnswerComesOnTimeAndEveryRecordIsWrittenOrCounted) {
  const UnreadCase& c = GetParam();
  UnreadServe serve;
  ASSERT_TRUE(serve.Started());
  ASSERT_TRUE(serve.Ready()) << serve.Errors();
  const auto askAll = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const std::optional<std::chrono::microseconds> after = serve.Ask(static_cast<std::uint8_t>(i));
      ASSERT_TRUE(after) << "request " << i << " got no answer";
      ASSERT_LE(*after, AnswerDelay + Slack) << "request " << i;
    }
  };
  // The program's very first answer also pays for its start (pages and
  // code loaded on first use): it is waited for, not timed.
  ASSERT_TRUE(serve.Ask(0)) << serve.Errors();
  askAll(Burst);
  int asked = Burst + 1;
  if (c.catchesUp) {
    serve.Drain();
    askAll(10);
    asked += 10;
  }
  EXPECT_EQ(serve.Stop(), c.exitStatus) << serve.Errors();

  const std::string errors = serve.Errors();
  EXPECT_EQ(Number(errors, std::regex(R"(heard: (\d+))")), static_cast<std::uint64_t>(asked)) << errors;
  const std::uint64_t notWritten = Number(errors, std::regex(R"((\d+) records? not written: stdout did not keep up)"));
  EXPECT_GT(notWritten, 0U) << errors;
  const Lines lines = WholeLines(serve.Output());
  // Every request heard is a record on stdout or counted in the summary.
  EXPECT_EQ(lines.records + notWritten, static_cast<std::uint64_t>(asked)) << errors;
  if (c.catchesUp) {
    // Where the output went on, a record says how many are missing there.
    EXPECT_EQ(lines.lostRecords, 1U);
    EXPECT_EQ(lines.lost, notWritten);
  } else {
    EXPECT_TRUE(errors.find("cannot write stdout: interrupted while waiting for its reader") != std::string::npos)
        << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, ServeUnreadOutput,
                         ::testing::Values(UnreadCase{"NeverReads", false, 2}, UnreadCase{"CatchesUp", true, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
