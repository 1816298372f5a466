// The rs485-bus-sim tool as a person uses it: start it, type the port it
// prints into the device box, Send, and stop it with Ctrl+C.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "device/D2XXUnit.h"
#include "device/d2xx/serial/SerialPortBackend.h"
#include "sim/Device.h"
#include "tests/serial/TestSupport.h"
#include "ui/SendCommand.h"

namespace {

using namespace std::chrono_literals;

constexpr int Deadline = 5000;  // ms

// The tool as a child process, its output on a pipe.
class Tool {
 public:
  // args is a copy that outlives the spawn, and argv points into its strings. posix_spawn does not
  // search PATH, so RS485_BUS_SIM has to be a path.
  explicit Tool(std::vector<std::string> args) {
    args.insert(args.begin(), RS485_BUS_SIM);
    int out[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copies made by
    // dup2 lack the flag and stay open as its output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn may leave pid_ unspecified; -1 tells the destructor that there is no child.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read would not report the end of the output.
    close(out[1]);
    output_ = out[0];
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  // Reads output until it holds `text` or the deadline passes.
  bool WaitForOutput(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
    char chunk[256];
    // Searches all the text so far, as the wanted words may be split between two reads.
    while (text_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{output_, POLLIN, 0};
      // poll waits without limit on a negative timeout, so a passed deadline is caught first.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return false;
      text_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends `signal` and waits, at most the deadline, for the exit; the exit code or -1.
  int Stop(int signal) {
    // A pidfd turns readable when the process ends, which gives the wait a time limit that waitpid
    // lacks.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, signal);
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, Deadline) == 1;
    close(pidfd);
    if (!ended) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child is reaped, so the destructor must not kill a number that another process may now
    // have. After a timeout pid_ is kept, and the destructor kills the child.
    pid_ = -1;
    // Death by a signal gives -1, so 0 after SIGINT means that the tool caught it and exited by
    // itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Output() const { return text_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

std::vector<d2xx::SerialPortDescription> NoAdapters() { return {}; }

TEST(BusSimTool, ServesThePortItPrintsUntilInterrupted) {
  Tool tool({"--device", "2", "--device", "9"});
  ASSERT_TRUE(tool.WaitForOutput("device box")) << tool.Output();
  const auto at = tool.Output().find("/dev/");
  ASSERT_NE(at, std::string::npos) << tool.Output();
  const std::string port = tool.Output().substr(at, tool.Output().find_first_of(" \n", at) - at);

  // From here until the backend is taken out again only EXPECT checks are used; a failed ASSERT
  // would return and leave this backend installed.
  d2xx::InstallBackend(d2xx::MakeSerialPortBackend(NoAdapters));
  testsupport::BoxRecorder boxes;
  for (const std::uint8_t address : {2, 9}) {
    SCOPED_TRACE(int(address));
    // PutRequest also leaves the frame in OutBuffer, so it must come before ExchangeFrame.
    const auto request = testsupport::PutRequest(address, 1, 1, 1, 0, {0x42});
    const auto reply = sim::Device(address).Answer(request);
    ui::SelectedDevice = port;
    ui::ExchangeFrame();
    EXPECT_EQ(D2XXUnit::InBuffer[0], 0);
    // One zero comes ahead of the reply, so a reply of n bytes fills n + 1.
    EXPECT_EQ(testsupport::InBufferBytes(reply.size() + 1),
              [&] {
                std::vector<std::uint8_t> e{0};
                e.insert(e.end(), reply.begin(), reply.end());
                return e;
              }());
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  d2xx::InstallBackend(nullptr);

  EXPECT_EQ(tool.Stop(SIGINT), 0) << tool.Output();
}

TEST(BusSimTool, RefusesAnAddressOutsideTheBus) {
  for (const char* address : {"256", "-1", "two"}) {
    SCOPED_TRACE(address);
    Tool tool({"--device", address});
    EXPECT_TRUE(tool.WaitForOutput("not a bus address")) << tool.Output();
    // Signal 0 sends nothing: the tool must end by itself, with code 2.
    EXPECT_EQ(tool.Stop(0), 2);
  }
}

}  // namespace
