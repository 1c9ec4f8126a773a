#include "ui/keys.h"

#include <cctype>
#include <string_view>

namespace tomo::ui::key {
namespace {

// Scan codes of the letter keys, A to Z, on the PC keyboard.
constexpr int kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Alt-1 .. Alt-9, Alt-0 are scan codes 120 .. 129.
constexpr int kAltDigitBase = 120;

}  // namespace

int Alt(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (std::isalpha(u) && u < 128) return Scan(kLetterScan[std::toupper(u) - 'A']);
  if (c >= '1' && c <= '9') return Scan(kAltDigitBase + (c - '1'));
  if (c == '0') return Scan(kAltDigitBase + 9);
  return 0;
}

char AltChar(int code) {
  for (int i = 0; i < 26; ++i) {
    if (Scan(kLetterScan[i]) == code) return static_cast<char>('A' + i);
  }
  for (int i = 0; i < 10; ++i) {
    if (Scan(kAltDigitBase + i) == code) return i == 9 ? '0' : static_cast<char>('1' + i);
  }
  return 0;
}

}  // namespace tomo::ui::key
