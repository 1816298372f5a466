#pragma once
// Bytes as the monitor writes them ("A5 0C 01"), as a Qt string.

#include <QString>
#include <cstdint>
#include <span>

#include "protocol/HexText.h"

namespace workbench {

inline QString HexString(std::span<const std::uint8_t> bytes) {
  return QString::fromStdString(protocol::HexBytes(bytes));
}

}  // namespace workbench
