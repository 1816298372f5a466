// Paths and pipes at their edges, through the real program: serve's link
// never takes the place of a file or of another serve's link, an output
// removed under a run or a capture ends it with exit status 2, a fifo output
// without its reader never holds the program past Ctrl+C, and no file stands
// in two roles.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestApplication.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testsupport::ChildProcess;

constexpr std::chrono::milliseconds Deadline{30000};
// How long a stop may take whatever the outputs do.
constexpr std::chrono::milliseconds StopWithin{1000};
constexpr char Simulated[] = "RS485 Simulator A";

QCoreApplication& Application() { return testsupport::TheApplication<QCoreApplication>("path-safety-test"); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of the test's own, removed with everything in it.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "path-safety-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Waits, at most the deadline, for `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = Deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Whether the process has its stop signals blocked, i.e. its interrupt
// guard is up: a signal sent from then on is the program's to handle.
bool Guarded(qint64 pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
    return (blocked & (1ull << (SIGINT - 1))) != 0;
  }
  return false;
}

ChildProcess Program(Args args) {
  Application();
  args.insert(args.begin(), RS485_MONITOR_PROGRAM);
  return ChildProcess(args);
}

// serve --pty --pty-link: where the link may go, and what it leaves.

struct LinkCase {
  const char* name;
  std::function<void(const std::string& link, const Folder&)> before;
  bool refused;
  const char* told;  // on stderr when refused
  std::function<bool(const std::string& link)> leftAsItWas;
};

TEST(PtyLink, TakesThePlaceOfNothingButALinkAKilledServeLeft) {
  const auto keepsText = [](const std::string& link) { return TextOf(link) == "keep me\n"; };
  const LinkCase cases[] = {
      {"a regular file", [](const std::string& link, const Folder&) { std::ofstream(link) << "keep me\n"; }, true,
       "something other than a link is there", keepsText},
      {"an empty folder", [](const std::string& link, const Folder&) { fs::create_directory(link); }, true,
       "something other than a link is there", [](const std::string& link) { return fs::is_directory(link); }},
      {"a dangling link elsewhere",
       [](const std::string& link, const Folder& f) { fs::create_symlink(f / "nowhere", link); }, true,
       "not to a terminal's port",
       [](const std::string& link) { return fs::is_symlink(link) && !fs::exists(link); }},
      {"a link to a file elsewhere",
       [](const std::string& link, const Folder& f) {
         std::ofstream(f / "target") << "keep me\n";
         fs::create_symlink(f / "target", link);
       },
       true, "not to a terminal's port", keepsText},
      // A serve killed with SIGKILL leaves its link to a terminal that is gone.
      {"a link a killed serve left",
       [](const std::string& link, const Folder&) { fs::create_symlink("/dev/pts/999999", link); }, false, "",
       nullptr},
      {"nothing", [](const std::string&, const Folder&) {}, false, "", nullptr},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    const std::string link = folder / "port";
    c.before(link, folder);
    ChildProcess serve = Program({"serve", "--pty", "--pty-link", link});
    if (c.refused) {
      ASSERT_TRUE(serve.WaitForExit(Deadline));
      EXPECT_EQ(serve.ExitCode(), 2);
      const std::string errors = serve.Errors();
      EXPECT_TRUE(Has(errors, "--pty-link: " + link + ": ") && Has(errors, c.told)) << errors;
      EXPECT_TRUE(c.leftAsItWas(link));
      continue;
    }
    // The link leads to the serve's own terminal while it runs, and is gone
    // when it ends.
    ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(link) && fs::exists(link); }));
    EXPECT_TRUE(fs::is_character_file(link));
    EXPECT_EQ(serve.Stop(SIGTERM, Deadline), 0) << serve.Errors();
    std::error_code ec;
    EXPECT_FALSE(fs::is_symlink(link, ec));
  }
}

TEST(PtyLink, ALinkInUseByAServeIsRefusedAndOnlyTheServesOwnIsRemoved) {
  const Folder folder;
  const std::string link = folder / "port";
  ChildProcess first = Program({"serve", "--pty", "--pty-link", link});
  ASSERT_TRUE(WaitFor([&] { return fs::is_symlink(link) && fs::exists(link); }));
  const fs::path port = fs::read_symlink(link);

  // A second serve leaves the first one's link alone.
  ChildProcess second = Program({"serve", "--pty", "--pty-link", link});
  ASSERT_TRUE(second.WaitForExit(Deadline));
  EXPECT_EQ(second.ExitCode(), 2);
  EXPECT_TRUE(Has(second.Errors(), "in use: it leads to " + port.string())) << second.Errors();
  EXPECT_EQ(fs::read_symlink(link), port);

  // A link someone else put in its place meanwhile stays when the first ends.
  const std::string other = folder / "other";
  fs::create_symlink(folder / "elsewhere", other);
  fs::rename(other, link);
  EXPECT_EQ(first.Stop(SIGTERM, Deadline), 0);
  EXPECT_EQ(fs::read_symlink(link), fs::path(folder / "elsewhere"));
}

// An output removed while it is written, with its folder, ends the job with
// exit status 2 and the file's name.

struct RemovedCase {
  const char* name;
  Args args;         // `gone/` stands for the folder that is removed
  const char* file;  // in the folder
};

TEST(RemovedFolder, UnderARunOrACaptureEndsItWithExit2AndTheReason) {
  const RemovedCase cases[] = {
      {"a run's log", {"send", "--device", Simulated, "--to", "1", "--repeat", "100000", "--interval", "5", "--log"},
       "s.jsonl"},
      {"a capture's pcapng", {"listen", "--device", Simulated, "--pcap"}, "c.pcapng"},
      {"a capture's log", {"listen", "--device", Simulated, "--log"}, "c.jsonl"},
  };
  for (const RemovedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    const std::string gone = folder / "gone";
    fs::create_directory(gone);
    const std::string file = gone + "/" + c.file;
    Args args = c.args;
    args.push_back(file);
    args.insert(args.begin(), "--simulate");
    ChildProcess child = Program(args);
    // Once something is written, the folder goes.
    ASSERT_TRUE(WaitFor([&] {
      std::error_code ec;
      return fs::file_size(file, ec) > 0 && !ec;
    }));
    fs::remove_all(gone);
    ASSERT_TRUE(child.WaitForExit(Deadline)) << "still running after its file was removed";
    EXPECT_EQ(child.ExitCode(), 2);
    const std::string errors = child.Errors();
    EXPECT_TRUE(Has(errors, "cannot write " + file + ": removed while being written")) << errors;
  }
}

// A fifo as an output: without its reader, or with one that never reads,
// Ctrl+C and a terminate request end the program within a second.

struct FifoCase {
  const char* name;
  Args args;  // the fifo's path goes last
  bool readerThatNeverReads;
};

TEST(FifoOutput, WithoutAReaderEndsOnAStopWithinASecond) {
  const FifoCase cases[] = {
      {"listen --pcap", {"listen", "--device", Simulated, "--pcap"}, false},
      {"listen --log", {"listen", "--device", Simulated, "--log"}, false},
      {"send --pcap", {"send", "--device", Simulated, "--to", "1", "--pcap"}, false},
      {"send --log", {"send", "--device", Simulated, "--to", "1", "--log"}, false},
      {"send --log, never read",
       {"send", "--device", Simulated, "--to", "1", "--repeat", "1000000", "--interval", "0", "--log"}, true},
  };
  for (const FifoCase& c : cases) {
    for (const int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.name) + (signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
      const Folder folder;
      const std::string fifo = folder / "fifo";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      int reader = -1;
      if (c.readerThatNeverReads) {
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
      }
      Args args = c.args;
      args.push_back(fifo);
      args.insert(args.begin(), "--simulate");
      ChildProcess child = Program(args);
      ASSERT_TRUE(WaitFor([&] { return Guarded(child.ProcessId()); }));
      if (reader >= 0) {
        // The fifo is full: the program waits on it.
        ASSERT_TRUE(WaitFor([&] {
          int waiting = 0;
          return ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(::fpathconf(reader, _PC_PIPE_BUF));
        }));
        ASSERT_TRUE(WaitFor([&] {
          int before = 0;
          int after = 0;
          ::ioctl(reader, FIONREAD, &before);
          std::this_thread::sleep_for(50ms);
          ::ioctl(reader, FIONREAD, &after);
          return before == after;
        }));
      }
      EXPECT_NE(child.Stop(signal, StopWithin), -1) << "still running a second after the signal";
      if (reader >= 0) ::close(reader);
    }
  }
}

// One file in two roles is refused before anything is written.

struct RolesCase {
  const char* name;
  Args args;  // "<list>" stands for the frame list's path, "<x>" for another file
  const char* told;
};

TEST(FileInTwoRoles, IsRefusedBeforeAnythingIsWritten) {
  const RolesCase cases[] = {
      {"the list as the report", {"run", "<list>", "--junit", "<list>"}, "--junit <list>: the same file as the frame list"},
      {"the list as the log", {"run", "<list>", "--log", "<list>"}, "--log <list>: the same file as the frame list"},
      {"the list as the capture", {"run", "<list>", "--pcap", "<list>"}, "--pcap <list>: the same file as the frame list"},
      {"the capture as the log", {"send", "--to", "1", "--pcap", "<x>", "--log", "<x>"}, "--pcap <x>: the same file as --log"},
      {"the report as the log", {"send", "--to", "1", "--junit", "<x>", "--log", "<x>"}, "the same file as --log"},
  };
  const std::string list = "to,command\n1,3\n";
  for (const RolesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    const std::string listPath = folder / "list.csv";
    const std::string other = folder / "x";
    std::ofstream(listPath) << list;
    Args args{"--simulate"};
    for (const std::string& a : c.args) args.push_back(a == "<list>" ? listPath : a == "<x>" ? other : a);
    args.insert(args.end(), {"--device", Simulated});
    ChildProcess child = Program(args);
    ASSERT_TRUE(child.WaitForExit(Deadline));
    EXPECT_EQ(child.ExitCode(), 2);
    std::string told = c.told;
    for (const auto& [name, path] : {std::pair{std::string("<list>"), listPath}, std::pair{std::string("<x>"), other}}) {
      if (const auto at = told.find(name); at != std::string::npos) told.replace(at, name.size(), path);
    }
    const std::string errors = child.Errors();
    EXPECT_TRUE(Has(errors, told)) << errors;
    EXPECT_EQ(TextOf(listPath), list);
    EXPECT_FALSE(fs::exists(other));
  }
}

}  // namespace
