#pragma once
// Where a script's records go besides Python: log= appends them as JSON
// Lines, pcap= writes the capture, each as the command line writes them. The
// first write that fails raises UsageError with the file and the reason.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "exchange/capture/CaptureSink.h"
#include "exchange/records/OutputFile.h"
#include "exchange/records/Record.h"
#include "exchange/records/Writers.h"

namespace python {

// A path as Python gives it (a str or os.PathLike); nothing for None.
std::optional<std::string> PathOf(const pybind11::object& path);

class RecordLog {
 public:
  // Nothing is written for an empty path.
  explicit RecordLog(const std::optional<std::string>& path);
  bool Open() const { return file_ != nullptr; }
  // The line, whole; throws UsageError when the write fails.
  void Write(const std::string& line);
  void Write(const exchange::Record& record);

 private:
  std::unique_ptr<exchange::OutputFile> file_;
  std::unique_ptr<exchange::RecordFormatter> formatter_;
};

// Opens the capture file; null for an empty path; throws UsageError when it
// cannot be written.
std::unique_ptr<exchange::CaptureSink> OpenPcap(const std::optional<std::string>& path,
                                                const exchange::CaptureSinkSettings& settings);
// Throws UsageError for a failed write.
void Check(const exchange::PcapStatus& status);

}  // namespace python
