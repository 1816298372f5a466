#pragma once
// What every open checks in the name it is given before the name is copied
// anywhere: an open names its device by a NUL-terminated text, so a NUL byte
// in the name would end it there, and whatever was checked on the whole name
// would not be what is opened.

#include <string>
#include <string_view>

namespace d2xx {

bool HoldsNul(std::string_view name);

// The detail line for a refused name that holds a NUL byte.
std::string NulNameDetail(std::string_view name);

// A name for a detail line: bytes outside printable ASCII as \xHH, so a name
// that is not text still shows what it holds.
std::string EscapedBytes(std::string_view bytes);

}  // namespace d2xx
