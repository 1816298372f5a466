#pragma once
// The main window's own Sends as the workbench sees them: each holds the
// workbench's adapter lease while it runs (a box it shows turns the event
// loop, and no page may start on the device layer the Send is using), and
// its record is read from the buffers the Send left behind (the frame in
// OutBuffer, the reply in InBuffer), so the exchange table shows it decoded
// while the monitor keeps its two lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "device/D2XXUnit.h"
#include "exchange/records/Record.h"
#include "workbench/AdapterLease.h"

namespace workbench {

// Why a page must wait while the main window's Send runs.
QString WindowSendOwnsAdapterText();

// The lease for one Send, from its start to its end; empty when another
// held it (the Send goes on: the main window was told to keep it off).
AdapterLease::Hold TakeLeaseForWindowSend(AdapterLease& lease);

// `failures`: the error boxes the Send showed, in order; the first one is the
// record's failure. The record has no timings: the Send reads its reply once,
// when its window is over (ui::ReplyReadUs), so when it came is not known.
exchange::Record RecordOfWindowSend(std::int64_t timeMs, std::shared_ptr<const std::string> adapter,
                                    const std::vector<D2XXUnit::ErrorBox>& failures);

}  // namespace workbench
