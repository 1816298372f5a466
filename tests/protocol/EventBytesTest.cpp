// An event's bytes behave as a vector of them whatever their length: kept
// in the event up to its inline room, in memory of their own beyond it, and
// across the boundary when copied, moved, cut, grown or given a part of
// their own.
#include "protocol/EventBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using protocol::EventBytes;
using Bytes = std::vector<std::uint8_t>;

Bytes Counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

Bytes Of(const EventBytes& e) { return Bytes(e.begin(), e.end()); }

constexpr std::size_t Inline = EventBytes::InlineCapacity;

class EventBytesSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EventBytesSizes, CopiesAndMovesKeepTheBytes) {
  const Bytes want = Counting(GetParam());
  EventBytes e;
  e = want;
  EXPECT_EQ(Of(e), want);
  EXPECT_TRUE(e == want);

  EventBytes copy(e);
  EXPECT_EQ(Of(copy), want);
  copy.front() ^= want.empty() ? 0 : 0xFF;  // the copy has bytes of its own
  EXPECT_EQ(Of(e), want);

  EventBytes moved(std::move(e));
  EXPECT_EQ(Of(moved), want);
  EXPECT_TRUE(e.empty());  // what was moved from is left empty

  EventBytes assigned;
  assigned = {0x01, 0x02};
  assigned = moved;
  EXPECT_EQ(Of(assigned), want);
  assigned = std::move(moved);
  EXPECT_EQ(Of(assigned), want);
}

TEST_P(EventBytesSizes, APartOfItsOwnBytesAndAResizeAcrossTheInlineRoom) {
  const Bytes want = Counting(GetParam());
  EventBytes e(want);
  if (!want.empty()) {
    // The tail of its own bytes: their room may go while they are copied.
    e = std::span<const std::uint8_t>(e).subspan(1);
    EXPECT_EQ(Of(e), Bytes(want.begin() + 1, want.end()));
  }
  for (const std::size_t to : {std::size_t{0}, std::size_t{5}, Inline, Inline + 1, std::size_t{256}}) {
    EventBytes r(want);
    r.resize(to);
    Bytes model = want;
    model.resize(to);
    EXPECT_EQ(Of(r), model) << "resized to " << to;
  }
}

INSTANTIATE_TEST_SUITE_P(AroundTheInlineRoom, EventBytesSizes,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{14}, Inline - 1, Inline,
                                           Inline + 1, std::size_t{255}, std::size_t{256}));

}  // namespace
