#pragma once
// The record of one of the main window's own Sends, read from the buffers the
// Send left behind (the frame in OutBuffer, the reply in InBuffer), so the
// exchange table shows it decoded while the monitor keeps its two lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "exchange/records/Record.h"

namespace workbench {

// `failures`: the error boxes the Send showed, in order; the first one is the
// record's failure. The record has no timings: the Send reads its reply once,
// when its window is over (ui::ReplyReadUs), so when it came is not known.
exchange::Record RecordOfWindowSend(std::int64_t timeMs, std::shared_ptr<const std::string> adapter,
                                    const std::vector<D2XXUnit::ErrorBox>& failures);

}  // namespace workbench
