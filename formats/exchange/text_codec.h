// Text between the exchange formats (UTF-8) and the record (code page 437).
//
// Reading: UTF-8 is decoded to code points; a byte that does not start or continue a valid
// UTF-8 sequence is taken as a Latin-1 character (old .bib files are often Latin-1) and counted
// as invalid. Each code point then goes to code page 437: one that the code page has is stored
// as its byte; one it lacks is folded to the nearest characters it has (a letter to its plain
// letter, 'ł' to 'l', 'œ' to "oe", a curly quote to a straight one) and counted as folded; one
// that has no near form at all becomes '?' and is counted as replaced. Nothing is dropped
// without being counted, so every import can say what it changed.
//
// Writing: every code page 437 byte has one Unicode character (bytes below 32 and 127 stay
// the ASCII control characters), so a record's text goes out as UTF-8 without loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tomo::exchange {

// What the conversion of one entry's text changed. Counts add up over all fields of an entry.
struct TextReport {
  std::size_t folded = 0;    // characters stored as their nearest code page 437 form
  std::size_t replaced = 0;  // characters without a near form, stored as '?'
  std::size_t invalid = 0;   // bytes that were not UTF-8, read as Latin-1
  std::size_t tex = 0;       // TeX commands read as their bare name (\foo as foo)

  bool Clean() const { return folded == 0 && replaced == 0 && invalid == 0 && tex == 0; }
  void Add(const TextReport& o) {
    folded += o.folded;
    replaced += o.replaced;
    invalid += o.invalid;
    tex += o.tex;
  }
};

// Decodes one code point at text[*pos], advancing *pos. An invalid byte gives its Latin-1
// value, advances one byte and counts in report->invalid (when report is given).
char32_t DecodeUtf8(std::string_view text, std::size_t* pos, TextReport* report);
void AppendUtf8(std::string& out, char32_t c);
// Valid UTF-8 from any bytes: invalid bytes are read as Latin-1 (and counted).
std::string CleanUtf8(std::string_view text, TextReport* report);

// The Unicode character of a code page 437 byte.
char32_t Cp437ToUnicode(std::uint8_t byte);
// Code page 437 text as UTF-8 (exact).
std::string Cp437ToUtf8(std::string_view cp437);
// The same appended to out (its capacity reused from text to text).
void AppendCp437AsUtf8(std::string& out, std::string_view cp437);

// One code point as code page 437: the byte itself when the code page has it, otherwise the
// folded form (counted in report->folded) or "?" (report->replaced).
std::string FoldToCp437(char32_t c, TextReport* report);
// UTF-8 text as code page 437, folding as above.
std::string Utf8ToCp437(std::string_view utf8, TextReport* report);
// Text typed as a command-line argument (UTF-8) as code page 437, converted as the importers
// convert a record's text, so that it finds what they stored: a character the code page has
// is its byte, one it lacks is folded to its near form. False, with *missing set, when a
// character has no form there at all (the importers would store '?').
bool ArgumentToCp437(std::string_view utf8, std::string* out, char32_t* missing);
// "'ж' (U+0436) has no form in code page 437", for the refusal of such an argument.
std::string NoCp437FormText(char32_t c);

// A code point without its accent when it is a Latin letter with one ('é' -> 'e', 'Ł' -> 'L',
// 'ß' -> "ss"), for keys that must stay plain ASCII; empty when there is no plain form.
std::string PlainLatin(char32_t c);

}  // namespace tomo::exchange
