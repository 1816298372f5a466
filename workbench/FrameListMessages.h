#pragma once
// The frame list parser's messages in the workbench's own language. The
// parser speaks English, the language of the command line, its scripts and
// logs; the workbench shows the same message in its words, recognised by its
// kind and filled with its values.

#include <QString>
#include <string>

#include "exchange/lists/FrameList.h"

namespace workbench {

// One cell's complaint ("expected a command (0..255), not '0G'").
QString CellMessage(const std::string& message);
// A whole error: the file, where in it, and what was wrong.
QString FrameListMessage(const exchange::FrameListError& error);

}  // namespace workbench
