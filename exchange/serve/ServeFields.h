#pragma once
// The fields of a serve's record, in the order every file writes them: the
// CSV header and rows and the JSON Lines objects take their names from this
// one list. `to` .. `data` are the request's, when it is a whole frame.

#include <span>
#include <string>

#include "exchange/records/Fields.h"
#include "exchange/serve/Serve.h"

namespace exchange {

std::span<const Field<ServeRecord>> ServeRecordFields();
// One line for a terminal: what was heard and what was answered.
std::string ServeRecordText(const ServeRecord& record);

}  // namespace exchange
