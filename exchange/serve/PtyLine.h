#pragma once
// A pseudo-terminal the server makes for itself: it talks on the terminal's
// master side, and the master program opens the port at `path` as it would
// an adapter's. A terminal carries no break: the break before an answer is
// the 0x00 byte a host reads for one. Unix only.

#include <memory>
#include <string>

#include "exchange/serve/Serve.h"

namespace exchange {

// Nothing with the reason when the system has no terminal to give.
std::unique_ptr<ServeLine> OpenPtyLine(std::string& path, std::string& error);

}  // namespace exchange
