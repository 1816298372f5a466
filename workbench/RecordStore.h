#pragma once
// The exchange table's records, kept compactly: a fixed-size entry per record
// in blocks, and the request and received bytes in a shared byte arena. The
// adapter names, failure texts and mismatches are stored once and shared. Appending never
// moves what is stored, so the millionth append costs what the first did.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exchange/records/Record.h"

namespace workbench {

class RecordStore {
 public:
  RecordStore();
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  std::size_t Size() const { return size_; }
  void Append(const exchange::Record& record);
  void Clear();

  // What the table reads of one record, without rebuilding it.
  struct View {
    std::int64_t timeMs;
    std::span<const std::uint8_t> request;
    std::span<const std::uint8_t> received;
    const protocol::DecodedReply* reply;
    const protocol::Judgement* judgement;
    std::int32_t firstByteUs;
    std::int32_t completeUs;
    const std::string* adapter;
    const exchange::DeviceFailure* failure;  // null unless a driver call failed
    const std::string* mismatch;             // null unless the reply was unexpected
  };
  View At(std::size_t i) const;
  // The record as the writers take it.
  exchange::Record RecordAt(std::size_t i) const;

  // Bytes held by the store, its own bookkeeping included.
  std::size_t MemoryBytes() const;

 private:
  struct Entry;
  std::uint32_t AdapterIndex(const std::shared_ptr<const std::string>& adapter);
  std::uint32_t FailureIndex(const std::shared_ptr<const exchange::DeviceFailure>& failure);
  std::uint32_t MismatchIndex(const std::shared_ptr<const std::string>& mismatch);
  std::uint64_t StoreBytes(std::span<const std::uint8_t> bytes);
  const Entry& EntryAt(std::size_t i) const;

  std::size_t size_ = 0;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::size_t chunkUsed_ = 0;
  std::vector<std::shared_ptr<const std::string>> adapters_;
  std::vector<std::shared_ptr<const exchange::DeviceFailure>> failures_;
  std::vector<std::shared_ptr<const std::string>> mismatches_;
};

}  // namespace workbench
