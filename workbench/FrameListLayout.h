#pragma once
// How a frame list file stands apart from its requests: the header's column
// order and the comment lines between rows, so the runner writes back the
// list the user opened.

#include <string_view>

#include "exchange/records/FrameListColumns.h"

namespace workbench {

// Reads the layout of a list the parser accepted. A comment's row is the
// request it preceded, counted as the parser counts them (blank lines and
// rows of empty cells are no requests).
exchange::FrameListLayout ReadFrameListLayout(std::string_view text);

}  // namespace workbench
