#pragma once
// Programs the tests start as child processes (QProcess): the program under
// test, the bus device tool, the port probe.

#include <QProcessEnvironment>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace testsupport {

// A child program that runs while the object lives; it is killed, if still
// running, when the object goes.
class ChildProcess {
 public:
  enum class Channels { Separate, Merged };  // Merged: errors go into Output()

  explicit ChildProcess(const std::vector<std::string>& argv, Channels channels = Channels::Separate,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }
  // The program's process id while it runs, 0 otherwise.
  qint64 ProcessId() const;

  // Reads output until it holds `text`; false when the deadline passes or the
  // program ends first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline);

  // Waits, at most the deadline, for the program to end; false if it did not.
  bool WaitForExit(std::chrono::milliseconds deadline);

  // Sends `signal` (none for 0) and waits, at most the deadline, for the exit;
  // the exit code, or -1 when it did not end by itself in time.
  int Stop(int signal, std::chrono::milliseconds deadline);

  // The exit code once the program ended normally, -1 otherwise.
  int ExitCode() const;
  const std::string& Output() const { return output_; }
  std::string Errors();

 private:
  void TakeOutput();

  std::unique_ptr<QProcess> process_;
  bool started_ = false;
  std::string output_;
};

// A child program's whole run: whether it ended by the deadline (it is killed
// otherwise), its exit code and what it printed on each channel.
struct ChildRun {
  bool finished = false;
  int exitCode = -1;
  std::string output;
  std::string errors;
};
ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The value of the first "key=value" line of `output`, or nothing.
std::optional<std::string> OutputValue(const std::string& output, const std::string& key);

}  // namespace testsupport
