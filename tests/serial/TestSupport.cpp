/*
 * Gives the serial tests their helpers: they record error boxes, measure descriptors and CPU time,
 * run child programs, and work with the global frame buffers. HookedBackend passes each call on to
 * inner_ after telling before_ the method's name, so a test can act just ahead of a chosen driver
 * call. BoxRecorder replaces the error sink for its lifetime. PutRequest and InBufferBytes return
 * copies, which later exchanges do not change.
 */
#include "tests/serial/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "protocol/Frame.h"

namespace testsupport {

BoxRecorder::BoxRecorder() {
  // The sink holds this, so the recorder must stay at its address while installed. Nested
  // recorders have to go in reverse order, or an older sink is put back too early.
  previous_ = D2XXUnit::SetErrorSink([this](const D2XXUnit::ErrorBox& box) { boxes_.push_back(box); });
}

BoxRecorder::~BoxRecorder() { D2XXUnit::SetErrorSink(std::move(previous_)); }

std::vector<std::string> BoxRecorder::Texts() const {
  std::vector<std::string> texts;
  for (const auto& box : boxes_) texts.push_back(box.text);
  return texts;
}

std::size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out . and .., which are no descriptors. With 0, 1 and 2 open the loop counts 4, this
    // directory's included, and 3 is returned.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

std::chrono::microseconds ProcessCpuTime() {
  timespec t{};
  // Sums the CPU time of all threads in the process; time spent asleep is not in it.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000);
}

ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  ChildRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is collected; standard error stays the parent's.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  // posix_spawn takes char* but does not write to the strings.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }

  const auto end = std::chrono::steady_clock::now() + deadline;
  char chunk[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) {
      // read gives 0 once the last write end is closed, so finished normally means that the output
      // ended before the deadline.
      run.finished = true;
      break;
    }
    run.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // A child past its deadline is killed first, or waitpid could block on it.
  if (!run.finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // exitCode keeps its initial value after a timeout or a death by signal.
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

std::optional<std::string> OutputValue(const std::string& output, const std::string& key) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Matches just at the start of a line, so the key port does not find xport=1. An empty value
    // gives an empty string, a missing key nullopt, and of repeated keys the first counts.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> PutRequest(std::uint8_t destination, std::uint8_t source, std::uint8_t transaction,
                                     std::uint8_t command, std::uint16_t extension,
                                     std::vector<std::uint8_t> data) {
  protocol::BuildFrame(destination, source, transaction, command, extension, data);
  // Has to follow BuildFrame, since the checksum depends on the frame built there.
  protocol::ComputeFrameChecksum();
  const auto n = static_cast<std::size_t>(protocol::FrameLength);
  return {D2XXUnit::OutBuffer.begin(), D2XXUnit::OutBuffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

// count may be at most the size of InBuffer.
std::vector<std::uint8_t> InBufferBytes(std::size_t count) {
  return {D2XXUnit::InBuffer.begin(), D2XXUnit::InBuffer.begin() + static_cast<std::ptrdiff_t>(count)};
}

using namespace d2xx;

FT_STATUS HookedBackend::CountDevices(DWORD& count) {
  before_("CountDevices");
  return inner_->CountDevices(count);
}
FT_STATUS HookedBackend::DeviceDescription(DWORD index, std::string& description) {
  before_("DeviceDescription");
  return inner_->DeviceDescription(index, description);
}
FT_STATUS HookedBackend::OpenByDescription(const std::string& description, BackendHandle& handle) {
  before_("OpenByDescription");
  return inner_->OpenByDescription(description, handle);
}
FT_STATUS HookedBackend::SetDivisor(BackendHandle handle, USHORT divisor) {
  before_("SetDivisor");
  return inner_->SetDivisor(handle, divisor);
}
FT_STATUS HookedBackend::SetDataCharacteristics(BackendHandle handle, UCHAR wordLength, UCHAR stopBits,
                                                UCHAR parity) {
  before_("SetDataCharacteristics");
  return inner_->SetDataCharacteristics(handle, wordLength, stopBits, parity);
}
FT_STATUS HookedBackend::SetBreakOn(BackendHandle handle) {
  before_("SetBreakOn");
  return inner_->SetBreakOn(handle);
}
FT_STATUS HookedBackend::SetBreakOff(BackendHandle handle) {
  before_("SetBreakOff");
  return inner_->SetBreakOff(handle);
}
FT_STATUS HookedBackend::Write(BackendHandle handle, const std::uint8_t* data, DWORD count, DWORD& written) {
  // Runs before any byte of this write is handed on to inner_.
  before_("Write");
  return inner_->Write(handle, data, count, written);
}
FT_STATUS HookedBackend::GetQueueStatus(BackendHandle handle, DWORD& rxBytes) {
  before_("GetQueueStatus");
  return inner_->GetQueueStatus(handle, rxBytes);
}
FT_STATUS HookedBackend::Read(BackendHandle handle, std::uint8_t* data, DWORD count, DWORD& read) {
  // data and read are not filled yet when the hook runs.
  before_("Read");
  return inner_->Read(handle, data, count, read);
}
FT_STATUS HookedBackend::Close(BackendHandle handle) {
  before_("Close");
  return inner_->Close(handle);
}

}  // namespace testsupport
