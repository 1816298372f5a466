#pragma once
// A system call of the serial backend that failed, told as the driver layer
// tells every failure: the status the kind of call fails with, and the port
// (or the call) with the system's own words as the reason. The one place an
// error number becomes a status here.

#include <string_view>

#include "device/d2xx/Result.h"

namespace d2xx {

enum class MissingCall : bool {
  IsFailure,       // the call is one every serial line has
  IsNotSupported,  // a driver may lack the call or the mode it asks for
};

// `where` is the port or the call ("TIOCSRS485"); empty: the reason alone.
// With MissingCall::IsNotSupported, ENOTTY (no such ioctl), EINVAL (a mode or
// flag it does not take) and EOPNOTSUPP are NotSupported instead of `failing`.
Result SystemFailure(FT_STATUS failing, std::string_view where, int error,
                     MissingCall missing = MissingCall::IsFailure);

}  // namespace d2xx
