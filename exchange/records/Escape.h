#pragma once
// Text as the files we write take it: JSON strings, XML text, CSV fields and
// the monitor's hex bytes. Every escaper first makes the text valid UTF-8 (a
// byte that is no part of a character becomes U+FFFD), so a device name with
// stray bytes never breaks a report.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/HexText.h"

namespace exchange {

std::string ValidUtf8(std::string_view text);

// A JSON string, quotes included.
std::string JsonQuoted(std::string_view text);
// XML character data or an attribute value (without the quotes around it).
std::string XmlText(std::string_view text);
// A CSV field, quoted only where it must be (a separator, a quote, a line
// break). `separator` is the list's own (a comma, or a semicolon as a
// spreadsheet in some locales writes).
std::string CsvQuoted(std::string_view text, char separator = ',');

// Hex bytes as the monitor writes them: "A5 0C 01", no trailing space; made
// in protocol/, which every file's writer takes them from.
using protocol::HexBytes;

}  // namespace exchange
