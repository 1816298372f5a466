#include "exchange/lists/CompactRequests.h"

#include <cstring>
#include <span>
#include <string>

namespace exchange {
namespace {

constexpr std::size_t BlockBytes = std::size_t{1} << 20;
constexpr unsigned OffsetBits = 24;
static_assert(BlockBytes <= (std::size_t{1} << OffsetBits));

// What a packed request has besides its header, line and data.
enum Flag : std::uint8_t {
  HasTransaction = 1,
  HasExpect = 2,
  HasComment = 4,
  HasCorrupt = 8,
};

enum ExpectFlag : std::uint16_t {
  None = 1,
  SameTransaction = 2,
  StaleCheck = 4,
  ExpectTransaction = 8,
  ExpectCommand = 16,
  ExpectExtension = 32,
  ExpectData = 64,
  ExpectPrefix = 128,
  ExpectLength = 256,
};

class Packer {
 public:
  explicit Packer(std::vector<std::uint8_t>& out) : out_(out) { out_.clear(); }
  void Byte(std::uint8_t b) { out_.push_back(b); }
  void Number(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void Bytes(std::span<const std::uint8_t> b) {
    Number(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
  }
  void Text(const std::string& s) {
    Number(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
};

class Unpacker {
 public:
  explicit Unpacker(const std::uint8_t* at) : at_(at) {}
  std::uint8_t Byte() { return *at_++; }
  std::uint64_t Number() {
    std::uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *at_++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return v;
    }
  }
  void Bytes(std::vector<std::uint8_t>& out) {
    const auto n = static_cast<std::size_t>(Number());
    out.assign(at_, at_ + n);
    at_ += n;
  }
  void Text(std::string& out) {
    const auto n = static_cast<std::size_t>(Number());
    out.assign(reinterpret_cast<const char*>(at_), n);
    at_ += n;
  }

 private:
  const std::uint8_t* at_;
};

void PackExpect(Packer& p, const protocol::Expectations& e) {
  std::uint16_t flags = 0;
  if (e.none) flags |= None;
  if (e.sameTransaction) flags |= SameTransaction;
  if (e.staleCheck) flags |= StaleCheck;
  if (e.transaction) flags |= ExpectTransaction;
  if (e.command) flags |= ExpectCommand;
  if (e.extension) flags |= ExpectExtension;
  if (e.data) flags |= ExpectData;
  if (e.dataPrefix) flags |= ExpectPrefix;
  if (e.length) flags |= ExpectLength;
  p.Number(flags);
  if (e.transaction) p.Byte(*e.transaction);
  if (e.command) p.Byte(*e.command);
  if (e.extension) p.Number(*e.extension);
  if (e.data) p.Bytes(*e.data);
  if (e.dataPrefix) p.Bytes(*e.dataPrefix);
  if (e.length) p.Byte(*e.length);
}

void UnpackExpect(Unpacker& u, protocol::Expectations& e) {
  const auto flags = static_cast<std::uint16_t>(u.Number());
  e.none = (flags & None) != 0;
  e.sameTransaction = (flags & SameTransaction) != 0;
  e.staleCheck = (flags & StaleCheck) != 0;
  e.transaction.reset();
  e.command.reset();
  e.extension.reset();
  e.length.reset();
  if (flags & ExpectTransaction) e.transaction = u.Byte();
  if (flags & ExpectCommand) e.command = u.Byte();
  if (flags & ExpectExtension) e.extension = static_cast<std::uint16_t>(u.Number());
  if (flags & ExpectData) {
    if (!e.data) e.data.emplace();
    u.Bytes(*e.data);
  } else {
    e.data.reset();
  }
  if (flags & ExpectPrefix) {
    if (!e.dataPrefix) e.dataPrefix.emplace();
    u.Bytes(*e.dataPrefix);
  } else {
    e.dataPrefix.reset();
  }
  if (flags & ExpectLength) e.length = u.Byte();
}

}  // namespace

void CompactRequests::Add(const RunRequest& r) {
  Packer p(scratch_);
  std::uint8_t flags = 0;
  if (r.transaction) flags |= HasTransaction;
  if (r.expect != protocol::Expectations{}) flags |= HasExpect;
  if (!r.comment.empty()) flags |= HasComment;
  if (r.corrupt) flags |= HasCorrupt;
  p.Byte(flags);
  p.Byte(r.header.destination);
  p.Byte(r.header.source);
  p.Byte(r.header.transaction);
  p.Byte(r.header.command);
  p.Number(r.header.extension);
  p.Number(r.line);
  p.Bytes(r.data);
  if (r.transaction) p.Byte(*r.transaction);
  if (flags & HasExpect) PackExpect(p, r.expect);
  if (flags & HasComment) p.Text(r.comment);
  if (r.corrupt) {
    p.Byte(static_cast<std::uint8_t>(r.corrupt->kind));
    p.Number(static_cast<std::uint32_t>(r.corrupt->amount));
    p.Bytes(r.corrupt->extra);
  }

  const std::size_t n = scratch_.size();
  if (blocks_.empty() || used_ + n > blocks_.back().size) {
    // A request larger than a block (a long comment) has one of its own.
    const std::size_t size = std::max(BlockBytes, n);
    blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(size), size});
    used_ = 0;
  }
  std::memcpy(blocks_.back().bytes.get() + used_, scratch_.data(), n);
  index_.push_back(static_cast<std::uint64_t>(blocks_.size() - 1) << OffsetBits | used_);
  used_ += n;
}

void CompactRequests::Get(std::size_t i, RunRequest& out) const {
  const std::uint64_t at = index_[i];
  const Block& block = blocks_[static_cast<std::size_t>(at >> OffsetBits)];
  Unpacker u(block.bytes.get() + (at & ((std::uint64_t{1} << OffsetBits) - 1)));
  const std::uint8_t flags = u.Byte();
  out.header.destination = u.Byte();
  out.header.source = u.Byte();
  out.header.transaction = u.Byte();
  out.header.command = u.Byte();
  out.header.extension = static_cast<std::uint16_t>(u.Number());
  out.line = static_cast<std::size_t>(u.Number());
  u.Bytes(out.data);
  out.transaction.reset();
  if (flags & HasTransaction) out.transaction = u.Byte();
  if (flags & HasExpect) UnpackExpect(u, out.expect);
  else out.expect = {};
  if (flags & HasComment) u.Text(out.comment);
  else out.comment.clear();
  if (flags & HasCorrupt) {
    protocol::Corruption c;
    c.kind = static_cast<protocol::Corruption::Kind>(u.Byte());
    c.amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(u.Number()));
    u.Bytes(c.extra);
    out.corrupt = std::move(c);
  } else {
    out.corrupt.reset();
  }
}

std::size_t CompactRequests::Bytes() const {
  std::size_t bytes = index_.size() * sizeof(std::uint64_t);
  for (const Block& b : blocks_) bytes += b.size;
  return bytes;
}

}  // namespace exchange
