#include "exchange/lists/InputFile.h"

#include <algorithm>

#include "exchange/lists/CsvRows.h"

namespace exchange {

void InputFile::Fail(const std::string& message) const { throw TableError(name_, 0, 0, message); }

void InputFile::CheckStop() const {
  if (stop_ != nullptr && stop_->Stopped()) Fail("not read: interrupted");
}

std::size_t InputFile::Read(char* buffer, std::size_t size) {
  CheckStop();
  if (!Regular()) {
    // One byte more than the bound tells a file longer than it from one
    // that ends there.
    if (read_ > MaxStreamBytes) {
      Fail("expected at most " + std::to_string(MaxStreamBytes) + " bytes from what is no regular file: save the " +
           what_ + " to a file");
    }
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, MaxStreamBytes - read_ + 1));
  }
  const std::size_t n = ReadSome(buffer, size);
  read_ += n;
  return n;
}

std::string InputFile::ReadAll() {
  std::string whole;
  std::string piece(InputPieceBytes, '\0');
  for (std::size_t n; (n = Read(piece.data(), piece.size())) > 0;) whole.append(piece.data(), n);
  return whole;
}

}  // namespace exchange
