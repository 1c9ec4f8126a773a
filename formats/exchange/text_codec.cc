/*
 * Converts text between UTF-8 and code page 437 and counts what the conversion changes. Inbound,
 * Utf8ToCp437 takes one code point at a time from DecodeUtf8 and passes it to FoldToCp437, which
 * tries the exact byte first, then the plain and near forms, then '?'. Outbound, AppendCp437AsUtf8
 * copies ASCII as it is and maps the high bytes through the screen's table. ArgumentToCp437 runs
 * the inbound path for typed text but stops at a character with no form. The two lookup maps are
 * built at first use and stay unchanged afterwards.
 */
#include "formats/exchange/text_codec.h"

#include <cstdint>
#include <cstring>

#include <array>
#include <unordered_map>

#include "ui/cp437.h"

// Code page 437 itself (bytes 128..255 as Unicode) is the screen's table, ui/cp437: one table
// for what is shown and what is exchanged. The bytes below 128 are ASCII here (the screen shows
// glyphs for the control bytes; a file keeps them as they are).
namespace tomo::exchange {
namespace {

// Plain forms of the Latin-1 letters U+00C0..U+00FF (also used for keys).
constexpr std::array<const char*, 64> kLatin1Plain = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
    "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "/", "o", "u", "u", "u", "u", "y", "th", "y",
};

// Plain forms of Latin Extended-A, U+0100..U+017F.
constexpr std::array<const char*, 128> kExtendedAPlain = {
    "A", "a", "A",  "a",  "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    "D", "d", "E",  "e",  "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    "G", "g", "G",  "g",  "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    "l", "L", "l",  "N",  "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    "S", "s", "T",  "t",  "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    "U", "u", "U",  "u",  "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};

// Near forms of other characters code page 437 lacks; an empty text folds to nothing (a
// soft hyphen, a zero-width space, a combining accent handled below).
const std::unordered_map<char32_t, std::string>& OtherFolds() {
  // The values are already code page 437 bytes, not UTF-8, because FoldToCp437 hands them on
  // without another conversion; a new value outside ASCII has to be written as its code page byte.
  static const std::unordered_map<char32_t, std::string> m = {
      {0x00A4, "$"},   {0x00A6, "|"},    {0x00A8, "\""},   {0x00A9, "(c)"},  {0x00AD, ""},
      {0x00AE, "(R)"}, {0x00AF, "-"},    {0x00B3, "3"},    {0x00B4, "'"},    {0x00B8, ","},
      {0x00B9, "1"},   {0x00BE, "3/4"},  {0x02BB, "'"},    {0x02BC, "'"},    {0x02C6, "^"},
      {0x02DC, "~"},   {0x03B2, "\xE1"}, {0x03BC, "\xE6"}, {0x2126, "\xEA"}, {0x2002, " "},
      {0x2003, " "},   {0x2004, " "},    {0x2005, " "},    {0x2006, " "},    {0x2007, " "},
      {0x2008, " "},   {0x2009, " "},    {0x200A, " "},    {0x200B, ""},     {0x200C, ""},
      {0x200D, ""},    {0x2010, "-"},    {0x2011, "-"},    {0x2012, "-"},    {0x2013, "-"},
      {0x2014, "-"},   {0x2015, "-"},    {0x2018, "'"},    {0x2019, "'"},    {0x201A, ","},
      {0x201B, "'"},   {0x201C, "\""},   {0x201D, "\""},   {0x201E, "\""},   {0x201F, "\""},
      {0x2020, "+"},   {0x2022, "\xF9"}, {0x2026, "..."},  {0x2032, "'"},    {0x2033, "\""},
      {0x2039, "<"},   {0x203A, ">"},    {0x2044, "/"},    {0x20AC, "EUR"},  {0x2122, "TM"},
      {0x2190, "<-"},  {0x2192, "->"},   {0x2212, "-"},    {0x2217, "*"},    {0x2260, "/="},
      {0xFB00, "ff"},  {0xFB01, "fi"},   {0xFB02, "fl"},   {0xFB03, "ffi"},  {0xFB04, "ffl"},
      {0xFEFF, ""},
  };
  return m;
}

// Inverts the screen's table for the high half only, since FoldToCp437 answers ASCII before it
// looks here. If two bytes shared a character, emplace would keep the lower byte.
const std::unordered_map<char32_t, std::uint8_t>& ToCp437() {
  static const std::unordered_map<char32_t, std::uint8_t> m = [] {
    std::unordered_map<char32_t, std::uint8_t> t;
    for (int b = 128; b < 256; ++b) {
      t.emplace(ui::Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b));
    }
    return t;
  }();
  return m;
}

}  // namespace

// *pos must be below text.size() on entry, as the first byte is read without a check. Each call
// advances by at least one byte, which is what ends the callers' loops. Example: C5 82 gives need
// 1 and c = 5, then (5 << 6) | 2 = 0x142, 'ł', and *pos moves by 2.
char32_t DecodeUtf8(std::string_view text, std::size_t* pos, TextReport* report) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(*pos);
  if (b0 < 0x80) {
    ++*pos;
    return b0;
  }
  std::size_t need = 0;
  char32_t c = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms and F5 and above would pass U+10FFFF, so they leave
  // need at 0, as a stray continuation byte does, and are read as Latin-1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07, min = 0x10000;
  }
  bool ok = need > 0 && *pos + need < text.size();
  for (std::size_t k = 1; ok && k <= need; ++k) {
    const unsigned char b = byte(*pos + k);
    if ((b & 0xC0) != 0x80) ok = false;
    c = (c << 6) | (b & 0x3F);
  }
  // Bytes of the right pattern can still give a forbidden value: E0 80 80 yields 0, below min
  // 0x800, and ED A0 80 yields the surrogate D800. Only the first byte is consumed then, so the
  // next call starts at the second.
  if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
  if (!ok) {
    if (report) ++report->invalid;
    ++*pos;
    return b0;  // Latin-1
  }
  *pos += need + 1;
  return c;
}

// Expects a code point up to U+10FFFF and does not check it. Example: U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string CleanUtf8(std::string_view text, TextReport* report) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) AppendUtf8(out, DecodeUtf8(text, &pos, report));
  return out;
}

char32_t Cp437ToUnicode(std::uint8_t byte) {
  return byte < 128 ? byte : ui::Cp437ToUnicode(byte);
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 4);
  AppendCp437AsUtf8(out, cp437);
  return out;
}

void AppendCp437AsUtf8(std::string& out, std::string_view cp437) {
  // ASCII is the same in both: runs of it are copied whole (found eight bytes at a time).
  std::size_t run = 0;
  // Bytes from run up to i are ASCII still to be copied; they are flushed when a high byte turns
  // up and once more after the loop.
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    while (cp437.size() - i >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, cp437.data() + i, 8);
      if (eight & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The eight-byte skip can land exactly on the end, where cp437[i] would be out of range.
    if (i == cp437.size()) break;
    const auto b = static_cast<unsigned char>(cp437[i]);
    if (b < 128) continue;
    out.append(cp437.substr(run, i - run));
    AppendUtf8(out, Cp437ToUnicode(b));
    run = i + 1;
  }
  out.append(cp437.substr(run));
}

// Plain ASCII letters give an empty result too, so a caller has to keep those itself.
std::string PlainLatin(char32_t c) {
  if (c >= 0xC0 && c <= 0xFF) return kLatin1Plain[c - 0xC0];
  if (c >= 0x100 && c <= 0x17F) return kExtendedAPlain[c - 0x100];
  return {};
}

// The exact lookup has to come before PlainLatin, or an accented letter that the code page has
// would lose its accent.
std::string FoldToCp437(char32_t c, TextReport* report) {
  if (c < 128) return std::string(1, static_cast<char>(c));
  const auto& exact = ToCp437();
  if (auto it = exact.find(c); it != exact.end()) {
    return std::string(1, static_cast<char>(it->second));
  }
  std::string near;
  bool found = true;
  if (c >= 0x0300 && c <= 0x036F) {
    near.clear();  // a combining accent: the letter before it stays
  } else if (std::string plain = PlainLatin(c); !plain.empty()) {
    near = plain;
  } else if (auto it = OtherFolds().find(c); it != OtherFolds().end()) {
    near = it->second;
  } else {
    found = false;
  }
  // Counts code points, not output characters: U+0153 becomes "oe" and adds 1 to folded.
  if (report) ++(found ? report->folded : report->replaced);
  return found ? near : std::string("?");
}

std::string Utf8ToCp437(std::string_view utf8, TextReport* report) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    out += FoldToCp437(DecodeUtf8(utf8, &pos, report), report);
  }
  return out;
}

// Each character gets a fresh report, so replaced tells a missing form from a '?' that was typed.
// On false, out holds what was converted before the missing character.
bool ArgumentToCp437(std::string_view utf8, std::string* out, char32_t* missing) {
  out->clear();
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = DecodeUtf8(utf8, &pos, nullptr);
    TextReport report;
    const std::string form = FoldToCp437(c, &report);
    if (report.replaced > 0) {
      *missing = c;
      return false;
    }
    *out += form;
  }
  return true;
}

std::string NoCp437FormText(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code;
  // Digits go in from the lowest up, and the size test pads to four: 0x436 gives "6", "36", "436",
  // then "0436".
  for (char32_t v = c; v != 0 || code.size() < 4; v >>= 4) code.insert(code.begin(), kHex[v & 15]);
  std::string shown;
  AppendUtf8(shown, c);
  return "'" + shown + "' (U+" + code + ") has no form in code page 437";
}

}  // namespace tomo::exchange
