#pragma once
// The bytes of one event a capture heard (a frame, a noise run, a break's
// byte): at most 256 of them. A capture hears tens of thousands of events a
// second, and most frames are short, so the bytes of one up to
// EventBytes::InlineCapacity long are kept in the event itself; only a longer
// one takes memory of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

namespace protocol {

class EventBytes {
 public:
  // A frame with up to 42 data bytes needs no memory of its own (the event
  // is then 64 bytes of its own).
  static constexpr std::size_t InlineCapacity = 52;

  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  EventBytes() = default;
  explicit EventBytes(std::span<const std::uint8_t> bytes) { *this = bytes; }
  EventBytes(const EventBytes& other) { *this = std::span<const std::uint8_t>(other); }
  EventBytes(EventBytes&& other) noexcept { Take(other); }
  EventBytes& operator=(const EventBytes& other) {
    if (this != &other) *this = std::span<const std::uint8_t>(other);
    return *this;
  }
  EventBytes& operator=(EventBytes&& other) noexcept {
    if (this != &other) Take(other);
    return *this;
  }
  EventBytes& operator=(std::span<const std::uint8_t> bytes) {
    // A part of this event's own bytes is copied out first: the room they
    // are in may go.
    if (!bytes.empty() && bytes.data() >= begin() && bytes.data() < end()) return *this = EventBytes(*this, bytes);
    std::uint8_t* to = Overwrite(bytes.size());
    if (!bytes.empty()) std::memmove(to, bytes.data(), bytes.size());
    return *this;
  }
  EventBytes& operator=(std::initializer_list<std::uint8_t> bytes) {
    return *this = std::span<const std::uint8_t>(bytes.begin(), bytes.size());
  }

  // Room for `count` bytes, which the caller then writes: what was there is
  // gone.
  std::uint8_t* Overwrite(std::size_t count) {
    if (count > InlineCapacity) {
      heap_ = std::make_unique_for_overwrite<std::uint8_t[]>(count);
    } else {
      heap_.reset();
    }
    size_ = static_cast<std::uint32_t>(count);
    return Data();
  }

  // The first `count` bytes kept, zeros after them when it is more.
  void resize(std::size_t count) {
    if (count == size_) return;
    EventBytes kept;
    std::uint8_t* to = kept.Overwrite(count);
    const std::size_t have = std::min<std::size_t>(count, size_);
    if (have > 0) std::memcpy(to, data(), have);
    if (count > have) std::memset(to + have, 0, count - have);
    *this = std::move(kept);
  }

  const std::uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
  std::uint8_t* data() { return Data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t* begin() { return Data(); }
  std::uint8_t* end() { return Data() + size_; }
  const std::uint8_t& operator[](std::size_t i) const { return data()[i]; }
  std::uint8_t& operator[](std::size_t i) { return Data()[i]; }
  const std::uint8_t& front() const { return data()[0]; }
  const std::uint8_t& back() const { return data()[size_ - 1]; }
  std::uint8_t& front() { return Data()[0]; }
  std::uint8_t& back() { return Data()[size_ - 1]; }

  friend bool operator==(const EventBytes& a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
  }
  friend bool operator==(const EventBytes& a, const EventBytes& b) { return a == std::span<const std::uint8_t>(b); }

 private:
  // A copy of `part`, a part of `whole`'s bytes.
  EventBytes(const EventBytes& whole, std::span<const std::uint8_t> part) {
    const auto from = static_cast<std::size_t>(part.data() - whole.data());
    std::memcpy(Overwrite(part.size()), whole.data() + from, part.size());
  }
  std::uint8_t* Data() { return heap_ ? heap_.get() : inline_; }
  void Take(EventBytes& other) {
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    if (!heap_) std::memcpy(inline_, other.inline_, size_);
    other.size_ = 0;
  }

  std::unique_ptr<std::uint8_t[]> heap_;
  std::uint32_t size_ = 0;
  std::uint8_t inline_[InlineCapacity];
};

}  // namespace protocol
