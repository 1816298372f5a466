/*
 * Builds the two input errors' messages once, at construction, so a handler needs only what(); the
 * over-long case also keeps the byte count as a number.
 */
#include "protocol/InputError.h"

#include "protocol/Frame.h"

namespace protocol {

ConversionError::ConversionError(std::string_view text)
    : InputError("'" + std::string(text) + "' is not a valid integer value") {}

DataTooLongError::DataTooLongError(std::size_t count)
    : InputError("Слишком много данных: " + std::to_string(count) + " байт, в кадр помещается не более " +
                 std::to_string(MaxDataBytes)),
      count_(count) {}

}  // namespace protocol
