#include "exchange/records/BufferedWriter.h"

namespace exchange {

BufferedWriter::BufferedWriter(std::unique_ptr<OutputFile> file, GapNote note, std::size_t capacity)
    : file_(std::move(file)), name_(file_->Name()), note_(std::move(note)), capacity_(capacity) {
  thread_ = std::thread([this] { Run(); });
}

BufferedWriter::~BufferedWriter() { Close(); }

bool BufferedWriter::Put(std::string piece) {
  if (piece.empty()) return true;
  std::lock_guard lock(mutex_);
  if (error_ || closing_) {
    // After a stop ended the wait for room, nothing more gets in either.
    if (cancelled_) ++notWritten_;
    return false;
  }
  if (full_ || held_ + piece.size() > capacity_) {
    full_ = true;
    ++notWritten_;
    ++sinceNote_;
    return false;
  }
  NoteGap();
  held_ += piece.size();
  pieces_.push_back({std::move(piece)});
  wake_.notify_one();
  return true;
}

void BufferedWriter::NoteGap() {
  if (sinceNote_ == 0) return;
  std::string note = note_ ? note_(sinceNote_) : std::string();
  sinceNote_ = 0;
  if (note.empty()) return;
  // Beyond the bound by one note at most: the buffer is half empty here.
  held_ += note.size();
  pieces_.push_back({std::move(note), true});
}

void BufferedWriter::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (!error_) NoteGap();
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BufferedWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !pieces_.empty(); });
    if (pieces_.empty()) return;
    const Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    lock.unlock();
    const bool written = file_->Write(piece.bytes);
    lock.lock();
    held_ -= piece.bytes.size();
    if (full_ && held_ <= capacity_ / 2) full_ = false;
    if (!written) {
      error_ = file_->Error();
      readerGone_ = file_->ReaderGone();
      // Stopped while the reader did not read: what was held is lost for
      // want of room too (another failure says so itself).
      cancelled_ = file_->Cancelled();
      if (cancelled_) {
        if (!piece.note) ++notWritten_;
        for (const Piece& p : pieces_) notWritten_ += p.note ? 0 : 1;
      }
      pieces_.clear();
      held_ = 0;
      return;
    }
  }
}

std::uint64_t BufferedWriter::NotWritten() const {
  std::lock_guard lock(mutex_);
  return notWritten_;
}

bool BufferedWriter::Failed() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

bool BufferedWriter::ReaderGone() const {
  std::lock_guard lock(mutex_);
  return readerGone_;
}

std::string BufferedWriter::Error() const {
  std::lock_guard lock(mutex_);
  return error_.value_or(std::string());
}

}  // namespace exchange
