// listen, send and serve on a real pseudo-terminal whose far side is this
// test: a flooded capture's records reach stdout in blocks, whole; a break is
// one 00 byte however a writer of ours puts it there, and a capture and a
// served line take that byte for the break of the frame after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "tests/support/TempFile.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A pseudo-terminal whose port the program opens; the test is its far side.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    port_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Port() const { return port_; }
  int Master() const { return master_; }
  void Write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd out{master_, POLLOUT, 0};
      poll(&out, 1, 100);
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // What the far side heard until `count` bytes came or the deadline passed.
  Bytes Read(std::size_t count, std::chrono::milliseconds deadline) {
    Bytes heard;
    std::uint8_t chunk[256];
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (heard.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, 50) <= 0) continue;
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) heard.insert(heard.end(), chunk, chunk + n);
    }
    return heard;
  }

 private:
  int master_ = -1;
  std::string port_;
};

// The program run to its end, stdout and stderr into files; `writes` is how
// many write calls it made (the system's count, read before it is reaped).
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  long writes = -1;
};

class Program {
 public:
  explicit Program(const Args& args) : out_("listen-out"), err_("listen-err") {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(RS485_MONITOR_PROGRAM));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(RS485_MONITOR_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Stop() { kill(pid_, SIGINT); }
  // Waits for the end, at most `deadline` (then it is killed).
  Ran Wait(std::chrono::milliseconds deadline) {
    Ran ran;
    const auto end = std::chrono::steady_clock::now() + deadline;
    siginfo_t info{};
    for (;;) {
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::istringstream io(ReadAll("/proc/" + std::to_string(pid_) + "/io"));
    for (std::string key; io >> key;) {
      long value = 0;
      io >> value;
      if (key == "syscw:") ran.writes = value;
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = ReadAll(out_.Path());
    ran.err = ReadAll(err_.Path());
    return ran;
  }

 private:
  testsupport::TempFile out_;
  testsupport::TempFile err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

Bytes Request(int device, int transaction) {
  return protocol::MakeFrame({static_cast<std::uint8_t>(device), 16, static_cast<std::uint8_t>(transaction), 3, 0}, {});
}
Bytes Reply(int device, int transaction) {
  const Bytes data{0x00, 0x2A};
  return protocol::MakeFrame({16, static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(transaction), 3, 0},
                             data);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A bus flooded with valid exchanges: listen writes its records in blocks,
// not one write a record, and every record reaches stdout whole.
TEST(ListenPty, AFloodedCaptureWritesItsRecordsInBlocks) {
  Pty pty;
  ASSERT_FALSE(pty.Port().empty());
  Bytes flood;
  for (int i = 0; i < 256; ++i) flood = Cat({flood, Request(1 + i % 3, i), Reply(1 + i % 3, i)});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done.load()) {
      pollfd out{pty.Master(), POLLOUT, 0};
      if (poll(&out, 1, 10) > 0) [[maybe_unused]] const ssize_t n = write(pty.Master(), flood.data(), flood.size());
    }
  });
  testsupport::TempFile pcap("listen-flood.pcapng");
  constexpr std::size_t Records = 20000;
  Program listen({"listen", "--device", pty.Port(), "--count", std::to_string(Records), "--pcap", pcap.Path()});
  const Ran ran = listen.Wait(60s);
  done.store(true);
  writer.join();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(Lines(ran.out), Records);
  EXPECT_EQ(ran.out.back(), '\n');
  // Each block holds hundreds of records; the header, the summary and the
  // pcapng's own blocks are a few writes more.
  EXPECT_LT(ran.writes, static_cast<long>(Records / 50)) << ran.writes << " writes for " << Records << " records";
}

// A writer on a line without breaks puts one 00 byte before each frame: a
// capture takes each for the break of the frame after it, not for noise,
// and its header says what the line cannot mark.
TEST(ListenPty, ZeroBytesBeforeFramesAreTheirBreaks) {
  Pty pty;
  ASSERT_FALSE(pty.Port().empty());
  constexpr int Exchanges = 50;
  Program listen({"listen", "--device", pty.Port(), "--format", "jsonl", "--count", std::to_string(4 * Exchanges)});
  std::this_thread::sleep_for(300ms);  // the capture opens the port
  for (int i = 0; i < Exchanges; ++i) {
    pty.Write(Cat({{0x00}, Request(1, i)}));
    std::this_thread::sleep_for(1ms);
    pty.Write(Cat({{0x00}, Reply(1, i)}));
    std::this_thread::sleep_for(2ms);
  }
  const Ran ran = listen.Wait(30s);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(Has(ran.out, "\"verdict\":\"noise\"")) << ran.out.substr(0, 600);
  std::istringstream records(ran.out);
  int frames = 0;
  int breaks = 0;
  for (std::string line; std::getline(records, line);) {
    if (Has(line, "\"verdict\":\"break\"")) ++breaks;
    if (!Has(line, "\"verdict\":\"ok\"")) continue;
    ++frames;
    EXPECT_TRUE(Has(line, "\"flags\":\"break-before\"")) << line;
  }
  EXPECT_EQ(frames, 2 * Exchanges);
  EXPECT_EQ(breaks, 2 * Exchanges);
  EXPECT_TRUE(Has(ran.err, "valid checksums: 100.0%")) << ran.err;
  EXPECT_TRUE(Has(ran.err, "marks: breaks and framing/parity errors cannot be marked")) << ran.err;
}

// Every writer of ours puts a break on a pseudo-terminal as one 00 byte
// right before its frame: send's request, serve's answer (on an adapter's
// port and on a terminal of its own alike).
struct WriterCase {
  const char* name;
  Args args;       // the program's, the port after them
  bool answering;  // a server: it writes once it has heard a request
};

class PtyWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PtyWriters, WriteOneZeroByteForABreak) {
  const WriterCase& c = GetParam();
  Pty pty;
  ASSERT_FALSE(pty.Port().empty());
  Args args = c.args;
  args.push_back(pty.Port());
  Program program(args);
  if (c.answering) {
    std::this_thread::sleep_for(300ms);  // the server opens the port
    pty.Write(Cat({{0x00}, Request(1, 9)}));
  }
  const Bytes frame = c.answering ? protocol::MakeFrame({16, 1, 9, 3, 0}, {}) : Request(1, 9);
  const Bytes heard = pty.Read(frame.size() + 1, 5s);
  program.Stop();
  const Ran ran = program.Wait(10s);
  EXPECT_EQ(heard, Cat({{0x00}, frame})) << ran.err;
  if (c.answering) {
    EXPECT_TRUE(Has(ran.out, "answered")) << ran.out;
    EXPECT_FALSE(Has(ran.out, "unheard")) << ran.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PtyWriters,
    ::testing::Values(WriterCase{"Send", {"send", "--to", "1", "--from", "16", "--command", "3", "--transaction", "9", "--device"}, false},
                      WriterCase{"ServeOnAnAdaptersPort", {"serve", "--address", "1", "--device"}, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
