/*
 * Packs exchange records into fixed-size entries and a byte arena, and reads them back either as
 * views or as whole records. Append copies a record's bytes into the current chunk, turns its
 * adapter, failure and mismatch into indices into shared lists, and fills the next entry. At and
 * RecordAt follow those indices the other way. Blocks and chunks are added but not resized, so
 * pointers into them hold until Clear or destruction.
 */
#include "workbench/RecordStore.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace workbench {

namespace {

constexpr std::size_t EntriesPerBlock = 8192;
// A record's bytes never straddle two chunks; the largest record (a whole
// frame and a full receive buffer) fits one many times over.
constexpr int ChunkShift = 20;
constexpr std::size_t ChunkBytes = std::size_t{1} << ChunkShift;
constexpr std::uint64_t OffsetMask = ChunkBytes - 1;
constexpr std::uint32_t NoFailure = 0;

}  // namespace

// What varies in length is kept elsewhere and reached through bytesAt and the indices, which keeps
// entries equal in size and lets EntryAt find one by division alone.
struct RecordStore::Entry {
  std::int64_t timeMs;
  // The chunk's number in the bits from ChunkShift up, the offset within that chunk below them.
  std::uint64_t bytesAt;
  std::uint32_t index;
  std::uint32_t requestIndex;
  std::int32_t firstByteUs;
  std::int32_t completeUs;
  std::uint32_t receivedSize;
  std::uint32_t adapter;
  std::uint32_t failure;   // NoFailure, or the failure's place in failures_ plus one
  std::uint32_t mismatch;  // NoFailure, or the mismatch's place in mismatches_ plus one
  std::uint16_t requestSize;
  protocol::Judgement judgement;
  protocol::DecodedReply reply;
};

// Defined here, where Entry is complete: the header only declares it, and destroying the blocks
// needs its full type.
RecordStore::RecordStore() = default;
RecordStore::~RecordStore() = default;

// Views handed out earlier dangle after this, while records from RecordAt stay whole. With size_
// at zero and no chunks, the next Append starts a new block and a new chunk.
void RecordStore::Clear() {
  size_ = 0;
  blocks_.clear();
  chunks_.clear();
  chunkUsed_ = 0;
  adapters_.clear();
  failures_.clear();
  mismatches_.clear();
}

std::uint32_t RecordStore::AdapterIndex(const std::shared_ptr<const std::string>& adapter) {
  // The records of a run share one name: the last one is nearly always it.
  for (std::size_t i = adapters_.size(); i-- > 0;) {
    // The pointers are compared first, which spares comparing the text when records share one
    // string.
    if (adapters_[i] == adapter || (adapters_[i] && adapter && *adapters_[i] == *adapter)) {
      return static_cast<std::uint32_t>(i);
    }
    // The search gives up after the last nine names, so its cost stays bounded; an older name is
    // then stored again under a new index.
    if (adapters_.size() - i > 8) break;
  }
  // A null name is stored as an empty string, so the adapter pointer in a View is not null.
  adapters_.push_back(adapter ? adapter : std::make_shared<const std::string>());
  return static_cast<std::uint32_t>(adapters_.size() - 1);
}

std::uint32_t RecordStore::MismatchIndex(const std::shared_ptr<const std::string>& mismatch) {
  if (!mismatch) return NoFailure;
  // A run that fails the same way again and again keeps one text.
  if (mismatches_.empty() || (mismatches_.back() != mismatch && *mismatches_.back() != *mismatch)) {
    mismatches_.push_back(mismatch);
  }
  // The size is the last place plus one, which is the form Entry keeps: the first mismatch, at
  // place 0, gives 1 and stays distinct from NoFailure.
  return static_cast<std::uint32_t>(mismatches_.size());
}

std::uint32_t RecordStore::FailureIndex(const std::shared_ptr<const exchange::DeviceFailure>& failure) {
  if (!failure) return NoFailure;
  if (!failures_.empty()) {
    const auto& last = failures_.back();
    // Two separate failure objects with the same text and detail share the stored one, so a run of
    // equal failures adds nothing to the list.
    if (last == failure || (last->text == failure->text && last->detail == failure->detail)) {
      return static_cast<std::uint32_t>(failures_.size());
    }
  }
  failures_.push_back(failure);
  return static_cast<std::uint32_t>(failures_.size());
}

std::uint64_t RecordStore::StoreBytes(std::span<const std::uint8_t> bytes) {
  // A record that does not fit starts a new chunk and leaves the rest of the old one unused: with
  // 1048570 bytes taken, 20 more go to offset 0 of the next chunk.
  if (chunks_.empty() || chunkUsed_ + bytes.size() > ChunkBytes) {
    chunks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(std::max(ChunkBytes, bytes.size())));
    chunkUsed_ = 0;
  }
  // For example, offset 300 in the third chunk gives 2 * 1048576 + 300 = 2097452; At shifts that
  // back to chunk 2 and masks it to 300.
  const std::uint64_t at = (std::uint64_t{chunks_.size() - 1} << ChunkShift) | chunkUsed_;
  if (!bytes.empty()) std::memcpy(chunks_.back().get() + chunkUsed_, bytes.data(), bytes.size());
  chunkUsed_ += bytes.size();
  return at;
}

void RecordStore::Append(const exchange::Record& record) {
  // The block comes uninitialised, so Append has to set every field of the entry; a field added to
  // Entry needs its line below.
  if (size_ % EntriesPerBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(EntriesPerBlock));
  Entry& e = blocks_.back()[size_ % EntriesPerBlock];
  const std::span<const std::uint8_t> request = record.Request();
  const std::span<const std::uint8_t> received = record.Received();
  e.timeMs = record.timeMs;
  // Request and received bytes are stored as one run, so a single position and the two sizes are
  // enough to split them again.
  e.bytesAt = StoreBytes(record.bytes);
  e.index = record.index;
  e.requestIndex = record.requestIndex;
  e.firstByteUs = record.firstByteUs;
  e.completeUs = record.completeUs;
  e.receivedSize = static_cast<std::uint32_t>(received.size());
  e.adapter = AdapterIndex(record.adapter);
  e.failure = FailureIndex(record.failure);
  e.mismatch = MismatchIndex(record.mismatch);
  e.requestSize = static_cast<std::uint16_t>(request.size());
  e.judgement = record.judgement;
  e.reply = record.reply;
  ++size_;
}

const RecordStore::Entry& RecordStore::EntryAt(std::size_t i) const {
  // Record 10000 is slot 1808 of block 1. The index is not checked: it must be below Size().
  return blocks_[i / EntriesPerBlock][i % EntriesPerBlock];
}

// Copies none of the bytes or texts: the spans and pointers lead into the store and must not be
// used after Clear.
RecordStore::View RecordStore::At(std::size_t i) const {
  const Entry& e = EntryAt(i);
  const std::uint8_t* bytes = chunks_[e.bytesAt >> ChunkShift].get() + (e.bytesAt & OffsetMask);
  return View{e.timeMs,
              std::span(bytes, e.requestSize),
              std::span(bytes + e.requestSize, e.receivedSize),
              &e.reply,
              &e.judgement,
              e.firstByteUs,
              e.completeUs,
              adapters_[e.adapter].get(),
              e.failure == NoFailure ? nullptr : failures_[e.failure - 1].get(),
              e.mismatch == NoFailure ? nullptr : mismatches_[e.mismatch - 1].get()};
}

exchange::Record RecordStore::RecordAt(std::size_t i) const {
  const Entry& e = EntryAt(i);
  const View v = At(i);
  exchange::Record record;
  record.timeMs = e.timeMs;
  record.index = e.index;
  record.requestIndex = e.requestIndex;
  // Shares ownership of the name, as the failure and mismatch below do, so the record outlives the
  // store's contents.
  record.adapter = adapters_[e.adapter];
  record.bytes.reserve(v.request.size() + v.received.size());
  // Request first, then received: the order in which At splits the stored run.
  record.bytes.assign(v.request.begin(), v.request.end());
  record.bytes.insert(record.bytes.end(), v.received.begin(), v.received.end());
  record.requestSize = e.requestSize;
  record.reply = e.reply;
  record.judgement = e.judgement;
  record.firstByteUs = e.firstByteUs;
  record.completeUs = e.completeUs;
  if (e.failure != NoFailure) record.failure = failures_[e.failure - 1];
  if (e.mismatch != NoFailure) record.mismatch = mismatches_[e.mismatch - 1];
  return record;
}

std::size_t RecordStore::MemoryBytes() const {
  // Blocks and chunks count at their full size however little of the last one is filled, so the
  // figure grows in steps.
  std::size_t bytes = sizeof(*this) + blocks_.capacity() * sizeof(blocks_[0]) +
                      blocks_.size() * EntriesPerBlock * sizeof(Entry) + chunks_.capacity() * sizeof(chunks_[0]) +
                      chunks_.size() * ChunkBytes;
  for (const auto& adapter : adapters_) bytes += sizeof(adapter) + (adapter ? adapter->capacity() : 0);
  for (const auto& failure : failures_) bytes += sizeof(failure) + failure->text.capacity() + failure->detail.capacity();
  for (const auto& mismatch : mismatches_) bytes += sizeof(mismatch) + mismatch->capacity();
  return bytes;
}

}  // namespace workbench
