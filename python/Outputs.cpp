#include "python/Outputs.h"

#include "python/Errors.h"

namespace python {

std::optional<std::string> PathOf(const pybind11::object& path) {
  if (path.is_none()) return std::nullopt;
  return pybind11::str(pybind11::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

RecordLog::RecordLog(const std::optional<std::string>& path) {
  if (!path || path->empty()) return;
  std::string error;
  file_ = exchange::OutputFile::Open(*path, exchange::OutputFile::Mode::Append, error);
  if (!file_) throw UsageError("log: cannot write " + error);
  formatter_ = exchange::MakeRecordFormatter(exchange::RecordFormat::JsonLines);
}

void RecordLog::Write(const std::string& line) {
  if (file_ && !file_->Write(line)) throw UsageError("log: cannot write " + file_->Error());
}

void RecordLog::Write(const exchange::Record& record) {
  if (file_) Write(formatter_->Format(record));
}

std::unique_ptr<exchange::CaptureSink> OpenPcap(const std::optional<std::string>& path,
                                                const exchange::CaptureSinkSettings& settings) {
  if (!path || path->empty()) return nullptr;
  exchange::CaptureSinkSettings s = settings;
  s.path = *path;
  exchange::PcapStatus status;
  std::unique_ptr<exchange::CaptureSink> sink = exchange::CaptureSink::Open(s, status);
  if (!sink) throw UsageError("pcap: cannot write " + status.reason);
  return sink;
}

void Check(const exchange::PcapStatus& status) {
  if (!status) throw UsageError("pcap: cannot write " + status.reason);
}

}  // namespace python
