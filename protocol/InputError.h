#pragma once
// Errors raised while turning the operator's texts into a frame. Each ends the
// running handler; the application's handler shows the message.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace protocol {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that is not a number: "'<text>' is not a valid integer value".
class ConversionError : public InputError {
 public:
  explicit ConversionError(std::string_view text);
};

// More data bytes than a frame's 8-bit length field can count.
class DataTooLongError : public InputError {
 public:
  explicit DataTooLongError(std::size_t count);
  std::size_t Count() const { return count_; }

 private:
  std::size_t count_;
};

}  // namespace protocol
