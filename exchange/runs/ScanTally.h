#pragma once
// What a scan found, address by address: the ones that answered, the ones
// whose answer came too late (heard under a later address), and the ones that
// answered with errors, by verdict, so that an address that answers badly is
// never taken for one that answers or one that is silent.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/records/Record.h"
#include "protocol/Verdict.h"

namespace exchange {

class ScanTally {
 public:
  void Add(const Record& record);

  const std::vector<std::uint8_t>& Answered() const { return answered_; }
  // "answered: 1, 2", then the late answers and the errors where there are
  // any, each a line.
  std::string Text() const;

 private:
  std::vector<std::uint8_t> answered_;
  std::vector<std::uint8_t> late_;
  std::array<std::vector<std::uint8_t>, protocol::VerdictCount> withErrors_;
};

}  // namespace exchange
