/*
 * Runs a program through QProcess and gathers its standard output in output_, which grows only
 * inside the two wait calls. Both turn their deadline into a fixed end time, so repeated waits in
 * a loop share one limit. ExitCode() reads the state as it is, so a wait must come first; RunChild
 * starts, waits and collects in that order.
 */
#include "tests/support/ChildProcess.h"

#include <csignal>

#include <QProcess>
#include <QStringList>
#include <sstream>

namespace testsupport {

namespace {

// Never negative, because QProcess takes -1 as no time limit; a remainder under 1 ms counts as 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Channels channels,
                           const QProcessEnvironment& environment)
    : process_(std::make_unique<QProcess>()) {
  // Leaves started_ false; argv[0] must not be read from an empty list.
  if (argv.empty()) return;
  QStringList arguments;
  for (std::size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
  process_->setProcessEnvironment(environment);
  if (channels == Channels::Merged) process_->setProcessChannelMode(QProcess::MergedChannels);
  process_->start(QString::fromStdString(argv[0]), arguments);
  started_ = process_->waitForStarted();
}

ChildProcess::~ChildProcess() {
  if (process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished();
  }
}

qint64 ChildProcess::ProcessId() const { return process_->processId(); }

void ChildProcess::TakeOutput() { output_ += process_->readAllStandardOutput().toStdString(); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  TakeOutput();
  while (output_.find(text) == std::string::npos) {
    const int left = MillisecondsLeft(end);
    if (process_->state() == QProcess::NotRunning || left == 0 || !process_->waitForReadyRead(left)) {
      TakeOutput();  // what came with the end
      return output_.find(text) != std::string::npos;
    }
    TakeOutput();
  }
  return true;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Keep reading while waiting, so a program with much to say never blocks on
  // a full pipe.
  while (process_->state() != QProcess::NotRunning) {
    const int left = MillisecondsLeft(end);
    if (left == 0) break;
    process_->waitForFinished(left);
    TakeOutput();
  }
  TakeOutput();
  return process_->state() == QProcess::NotRunning;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds deadline) {
  // Once the program has ended, processId() is 0, and kill(0, signal) would reach the whole
  // process group of the tests.
  if (signal != 0 && process_->state() != QProcess::NotRunning) {
#ifdef _WIN32
    process_->kill();  // Windows has no signals to send another process
#else
    ::kill(static_cast<pid_t>(process_->processId()), signal);
#endif
  }
  // A program that misses the deadline goes on running until the destructor kills it.
  if (!WaitForExit(deadline)) return -1;
  return ExitCode();
}

int ChildProcess::ExitCode() const {
  if (process_->state() != QProcess::NotRunning || process_->exitStatus() != QProcess::NormalExit) return -1;
  return process_->exitCode();
}

// Takes the text out of QProcess, so a second call returns only what came since.
std::string ChildProcess::Errors() { return process_->readAllStandardError().toStdString(); }

ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                  const QProcessEnvironment& environment) {
  ChildRun run;
  ChildProcess child(argv, ChildProcess::Channels::Separate, environment);
  if (!child.Started()) return run;
  // After a missed deadline the exit code is -1 and both texts hold what came so far.
  run.finished = child.WaitForExit(deadline);
  run.exitCode = child.ExitCode();
  run.output = child.Output();
  run.errors = child.Errors();
  return run;
}

std::optional<std::string> OutputValue(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The key must start the line, with the = right after it: with key a, the line a=b=c gives
    // b=c.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace testsupport
