/*
 * Builds a failed call's Result from its error number: first the status is settled, then the text.
 */
#include "device/d2xx/serial/SystemError.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace d2xx {

Result SystemFailure(FT_STATUS failing, std::string_view where, int error, MissingCall missing) {
  const bool lacking = error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
  if (missing == MissingCall::IsNotSupported && lacking) failing = status::NotSupported;
  // Copied at once, because a later strerror call may overwrite the text it returned.
  const std::string reason = std::strerror(error);
  return {failing, where.empty() ? reason : WithReason(where, reason)};
}

}  // namespace d2xx
