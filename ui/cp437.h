// Code page 437, the byte encoding of every text of the system (records, files, the screen).
// Only the terminal edge converts: CP437 to UTF-8 on output, UTF-8 to CP437 on input.
// Bytes 1 to 31 and 127 have their PC glyphs (smileys, arrows, the house) when shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tomo::ui {

// The Unicode code point shown for a CP437 byte (byte 0 shows as a blank).
char32_t Cp437ToUnicode(std::uint8_t byte);
// The CP437 byte of a typed Unicode character, or -1 when CP437 has none. Control glyphs
// (1 to 31, 127) are never produced, so a typed arrow symbol never becomes a Ctrl key.
int UnicodeToCp437(char32_t code_point);
// Appends the UTF-8 encoding of a code point.
void AppendUtf8(char32_t code_point, std::string* out);
// A CP437 text as UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);
// A UTF-8 text as CP437; characters without a CP437 byte become '?'.
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace tomo::ui
