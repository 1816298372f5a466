#pragma once
// Requests held compactly, for lists of millions of rows: each one packed
// into a few bytes of a large block (its header, line number and data, with
// the flags of what else it has), found by one 8-byte index entry. A
// typical row of a frame list takes about 20 bytes here, against a few
// hundred as a RunRequest.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "exchange/records/Request.h"

namespace exchange {

class CompactRequests {
 public:
  void Add(const RunRequest& request);
  std::size_t Size() const { return index_.size(); }
  // Request `i` as it was added, into `out` (whose buffers are reused).
  void Get(std::size_t i, RunRequest& out) const;
  // The memory the requests take, index included.
  std::size_t Bytes() const;

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  // Block number and offset in it, for each request.
  std::deque<std::uint64_t> index_;
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::vector<std::uint8_t> scratch_;
};

}  // namespace exchange
