#pragma once
// Bytes as the monitor writes them ("A5 0C 01"), as a Qt string.

#include <QString>
#include <cstdint>
#include <span>

#include "exchange/records/Escape.h"

namespace workbench {

inline QString HexString(std::span<const std::uint8_t> bytes) {
  return QString::fromStdString(exchange::HexBytes(bytes));
}

}  // namespace workbench
