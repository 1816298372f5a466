#pragma once
// A run's own exchanges as pcapng packets: the request as the master sent it
// (a break before it) and what came back, each with its time, so a run can be
// read in Wireshark with the same dissector as a capture.

#include "exchange/capture/CaptureSink.h"
#include "exchange/records/Record.h"
#include "protocol/Line.h"

namespace exchange {

// The file of a run on `device` at `line`: the adapter and line named as a
// capture names them.
CaptureSinkSettings RunSinkSettings(std::string path, const std::string& device, const protocol::LineSetting& line);

// Writes the record's request and what came back after it: bytes that were
// no frame as noise, the reply frame (cut short: a partial frame) with the
// device's break as its flag, and what followed it. Each packet is stamped
// from the times the exchange measured (Record::line), to the microsecond.
// An exchange that sent nothing writes nothing.
PcapStatus WriteRecordPackets(CaptureSink& sink, const Record& record, const protocol::LineSetting& line);

}  // namespace exchange
