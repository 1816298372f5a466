#include "exchange/records/BufferedOutput.h"

namespace exchange {

BufferedOutput::BufferedOutput(std::unique_ptr<OutputFile> file, std::chrono::milliseconds flushInterval)
    : file_(std::move(file)), interval_(flushInterval) {}

BufferedOutput::~BufferedOutput() { Flush(); }

void BufferedOutput::SetFlushInterval(std::chrono::milliseconds flushInterval) {
  if (flushInterval.count() <= 0) Flush();
  interval_ = flushInterval;
}

bool BufferedOutput::Write(std::string_view piece) {
  if (Failed()) return false;
  if (interval_.count() <= 0) return file_->Write(piece);
  if (piece.empty()) return true;
  if (buffer_.empty()) {
    waitingSince_ = std::chrono::steady_clock::now();
    buffer_.reserve(RecordBlockBytes + piece.size());
  }
  buffer_ += piece;
  if (buffer_.size() >= RecordBlockBytes) return Flush();
  return true;
}

bool BufferedOutput::FlushIfDue(std::chrono::steady_clock::time_point now) {
  if (buffer_.empty() || now - waitingSince_ < interval_) return !Failed();
  return Flush();
}

bool BufferedOutput::Flush() {
  if (buffer_.empty()) return !Failed();
  const bool written = file_->Write(buffer_);
  buffer_.clear();
  return written;
}

bool BufferedOutput::Sync() { return Flush() && file_->Sync(); }

}  // namespace exchange
