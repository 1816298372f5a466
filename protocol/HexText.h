#pragma once
// Conversions between bytes and the texts the operator reads and types.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// Reads the data text: every space ends a value made of the two characters
// before it ("0A 1b FF " gives 0A 1B FF; a last value without a space after it
// is ignored). Stores the first out.size() bytes into `out` and returns how
// many values the text holds, so an oversized text is counted without being
// stored. Throws ConversionError, naming the "$"-prefixed text, on the first
// value that is not hexadecimal. The text is UTF-8; positions count characters.
std::size_t ParseDataText(std::string_view text, std::span<std::uint8_t> out);
std::vector<std::uint8_t> ParseDataText(std::string_view text);

// The frame in OutBuffer as a monitor line: as many bytes as its length field
// says, each as two uppercase digits and a space.
std::string FormatSentLine();
// The same for a frame in any buffer; bytes the length field counts past the
// end of `frame` show as 00.
std::string FormatSentLine(std::span<const std::uint8_t> frame);

// The reply in InBuffer as a monitor line: InBuffer holds one leading byte (the
// device's break) and then a frame; shows as many bytes from offset 1 on as the
// reply's length field at offset 2 says. A zero length gives an empty line.
std::string FormatReplyLine();
// The same for received bytes in any buffer; bytes past its end show as 00, as
// they stand in the cleared InBuffer.
std::string FormatReplyLine(std::span<const std::uint8_t> received);

// Bytes as the monitor writes them, each as two uppercase digits and a space.
std::string HexLine(std::span<const std::uint8_t> bytes);
// The same without the trailing space ("A5 0C 01"), as records and tables
// show bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// The same, appended to `out`; or written at `at` (room for three characters
// a byte), returning the end.
void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes);
char* PutHexBytes(char* at, std::span<const std::uint8_t> bytes);

// Hex bytes as a person types them on a command line or in a file: values of
// two hex digits separated by spaces or tabs ("01 a2 FF"), or run together
// ("01A2FF"), a trailing space or none. Nothing when a value is not pairs of
// hex digits; `badAt` then tells the byte offset of the first bad value.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text, std::size_t* badAt = nullptr);

// "$" and two (four for the extension) uppercase hexadecimal digits.
std::string BytePreview(int value);
std::string WordPreview(int value);

// A header field's text as a decimal integer; throws ConversionError.
int ReadFieldValue(std::string_view text);

}  // namespace protocol
