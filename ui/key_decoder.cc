/*
 * Turns the byte stream of a terminal into key and mouse events. Feed appends bytes to pending_,
 * and Drain lets ParseOne take one key, character or escape sequence at a time off the front until
 * the buffer is empty or its head is unfinished. An unfinished head waits for more bytes, or for
 * Expire to force a decision once the deadline has passed, so the caller has to call both with
 * times from the same clock. Events are appended to out in the order of the input.
 */
#include "ui/key_decoder.h"

#include <cctype>

#include "ui/cp437.h"
#include "ui/keys.h"

namespace tomo::ui {
namespace {

// Keys that terminals report through escape sequences, before modifiers are applied.
enum Base { kUp, kDown, kRight, kLeft, kHome, kEnd, kIns, kDel, kPgUp, kPgDn, kF1b, kNone = -1 };
// Ten cursor and editing keys plus twelve function keys make 22. The tables below are indexed by
// Base, so their order must follow the enum.
constexpr int kBaseCount = kF1b + 12;

// Codes of each base key: plain (and with Shift for the cursor keys), with Ctrl, with Alt,
// with Shift (function keys only). F1..F12 occupy the last twelve entries.
constexpr int kPlain[kBaseCount] = {
    key::kUp,   key::kDown, key::kRight, key::kLeft, key::kHome, key::kEnd, key::kIns, key::kDel,
    key::kPgUp, key::kPgDn, key::kF1,    key::kF2,   key::kF3,   key::kF4,  key::kF5,  key::kF6,
    key::kF7,   key::kF8,   key::kF9,    key::kF10,  key::kF11,  key::kF12};
constexpr int kWithCtrl[kBaseCount] = {
    key::kCtrlUp,     key::kCtrlDown,   key::kCtrlRight,  key::kCtrlLeft,   key::kCtrlHome,
    key::kCtrlEnd,    key::kCtrlIns,    key::kCtrlDel,    key::kCtrlPgUp,   key::kCtrlPgDn,
    key::kCtrlF1,     key::kCtrlF1 + 1, key::kCtrlF1 + 2, key::kCtrlF1 + 3, key::kCtrlF1 + 4,
    key::kCtrlF1 + 5, key::kCtrlF1 + 6, key::kCtrlF1 + 7, key::kCtrlF1 + 8, key::kCtrlF1 + 9,
    key::Scan(137),   key::Scan(138)};
constexpr int kWithAlt[kBaseCount] = {
    key::kAltUp,     key::kAltDown,   key::kAltRight,  key::kAltLeft,   key::kAltHome,
    key::kAltEnd,    key::Scan(162),  key::Scan(163),  key::kAltPgUp,   key::kAltPgDn,
    key::kAltF1,     key::kAltF1 + 1, key::kAltF1 + 2, key::kAltF1 + 3, key::kAltF1 + 4,
    key::kAltF1 + 5, key::kAltF1 + 6, key::kAltF1 + 7, key::kAltF1 + 8, key::kAltF1 + 9,
    key::Scan(139),  key::Scan(140)};

constexpr int kShiftBit = 1, kAltBit = 2, kCtrlBit = 4;  // xterm modifier parameter - 1
constexpr std::size_t kMaxSequence = 32;                 // longer "sequences" are noise

// One modifier wins when several are held: Ctrl before Alt before Shift, so Ctrl-Shift-Left gives
// the Ctrl code. Shift changes only F1 to F10; other keys keep their plain code. An unknown base
// gives 0, which EmitKey drops.
int Apply(int base, int modifiers) {
  if (base < 0) return 0;
  if (modifiers & kCtrlBit) return kWithCtrl[base];
  if (modifiers & kAltBit) return kWithAlt[base];
  if ((modifiers & kShiftBit) && base >= kF1b && base < kF1b + 10) {
    return key::kShiftF1 + (base - kF1b);
  }
  return kPlain[base];
}

// The base key of a CSI sequence "ESC [ n ~" by its number n.
int TildeBase(int n) {
  // The numbers have gaps at 16 and 22, hence three ranges for the function keys: 15 is F5, 17 is
  // F6, 21 is F10 and 23 is F11.
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kF1b + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kF1b + 5 + (n - 17);
    case 23:
    case 24:
      return kF1b + 10 + (n - 23);
    default:
      return kNone;
  }
}

// The base key of a final letter (CSI "ESC [ 1 ; m X" or SS3 "ESC O X").
int LetterBase(char f) {
  switch (f) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1b;
    case 'Q':
      return kF1b + 1;
    case 'R':
      return kF1b + 2;
    case 'S':
      return kF1b + 3;
    default:
      return kNone;
  }
}

void EmitKey(int code, std::vector<Event>* out) {
  if (code != 0) out->push_back(Event::Key(code));
}

}  // namespace

KeyDecoder::KeyDecoder(int esc_timeout_ms, int double_click_ms)
    : esc_timeout_ms_(esc_timeout_ms), double_click_ms_(double_click_ms) {}

void KeyDecoder::Feed(std::string_view bytes, std::int64_t now_ms, std::vector<Event>* out) {
  now_ = now_ms;
  // The waiting time counts from when the present head of the buffer began to wait. Bytes that
  // complete nothing do not extend it: after Esc at 0 ms and '[' at 10 ms it still counts from 0.
  // When Drain consumed something, what remains starts anew.
  if (pending_.empty()) pending_since_ = now_ms;
  pending_.append(bytes);
  std::size_t before = pending_.size();
  Drain(false, out);
  if (pending_.size() != before) pending_since_ = now_ms;
}

void KeyDecoder::Expire(std::int64_t now_ms, std::vector<Event>* out) {
  now_ = now_ms;
  if (Pending() && now_ms >= Deadline()) Drain(true, out);
}

void KeyDecoder::Drain(bool final, std::vector<Event>* out) {
  while (!pending_.empty()) {
    std::size_t used = 0;
    // With final set ParseOne always finishes, and a finished parse uses at least one byte, so the
    // loop ends with an empty buffer.
    if (ParseOne(final, &used, out) == Parse::kIncomplete) return;
    pending_.erase(0, used);
  }
}

KeyDecoder::Parse KeyDecoder::ParseOne(bool final, std::size_t* used, std::vector<Event>* out) {
  unsigned char b = static_cast<unsigned char>(pending_[0]);
  if (b == 0x1B) return ParseEscape(final, used, out);
  if (b >= 0x80) {
    if (ParseUtf8(used, out) == Parse::kDone) return Parse::kDone;
    // The rest of the character may still be on its way, so its first bytes wait until Expire.
    if (!final) return Parse::kIncomplete;
    *used = 1;  // an unfinished character is dropped
    return Parse::kDone;
  }
  *used = 1;
  if (b == 0x7F) {
    EmitKey(key::kBackspace, out);  // terminals send DEL for the Backspace key
  } else if (b != 0) {
    // Control characters and ASCII are their own key codes. NUL is skipped, as 0 stands for no
    // key.
    EmitKey(b, out);
  }
  return Parse::kDone;
}

KeyDecoder::Parse KeyDecoder::ParseEscape(bool final, std::size_t* used, std::vector<Event>* out) {
  // Uses up only the Esc byte, so what follows is decoded again as ordinary input: "ESC [ 1" cut
  // off at the deadline gives the keys Esc, '[' and '1'.
  auto lone_esc = [&] {
    *used = 1;
    EmitKey(key::kEsc, out);
    return Parse::kDone;
  };
  if (pending_.size() < 2) return final ? lone_esc() : Parse::kIncomplete;
  char c = pending_[1];
  if (c == '[') {
    Parse p = ParseCsi(used, out);
    if (p == Parse::kIncomplete && final) return lone_esc();
    return p;
  }
  if (c == 'O') {
    std::size_t i = 2;
    int modifier = 1;
    // Some terminals put the modifier between O and the letter: "ESC O 5 C" has modifier 5, so the
    // bits are 4 and the key is Ctrl-Right.
    while (i < pending_.size() && std::isdigit(static_cast<unsigned char>(pending_[i]))) {
      modifier = pending_[i] - '0';
      ++i;
    }
    if (i >= pending_.size()) return final ? lone_esc() : Parse::kIncomplete;
    char f = pending_[i];
    *used = i + 1;
    int mods = modifier > 1 ? modifier - 1 : 0;
    switch (f) {
      case 'a':
        EmitKey(key::kCtrlUp, out);
        break;  // rxvt Ctrl-arrows
      case 'b':
        EmitKey(key::kCtrlDown, out);
        break;
      case 'c':
        EmitKey(key::kCtrlRight, out);
        break;
      case 'd':
        EmitKey(key::kCtrlLeft, out);
        break;
      case 'M':
        EmitKey(key::kEnter, out);
        break;  // keypad Enter
      default:
        EmitKey(Apply(LetterBase(f), mods), out);
    }
    return Parse::kDone;
  }
  if (c == 0x1B) return lone_esc();  // Esc Esc: the first is a key of its own
  int alt = key::Alt(c);
  if (alt == 0) return lone_esc();  // Esc, then the character as typed
  *used = 2;
  EmitKey(alt, out);
  return Parse::kDone;
}

KeyDecoder::Parse KeyDecoder::ParseCsi(std::size_t* used, std::vector<Event>* out) {
  const std::string& p = pending_;
  if (p.size() < 3) return Parse::kIncomplete;
  if (p[2] == '[') {  // Linux console F1..F5: ESC [ [ A .. E
    if (p.size() < 4) return Parse::kIncomplete;
    *used = 4;
    if (p[3] >= 'A' && p[3] <= 'E') EmitKey(kPlain[kF1b + (p[3] - 'A')], out);
    return Parse::kDone;
  }
  if (p[2] == 'M') {  // X10 mouse: ESC [ M b x y, each byte offset by 32
    if (p.size() < 6) return Parse::kIncomplete;
    *used = 6;
    int code = static_cast<unsigned char>(p[3]) - 32;
    int col = static_cast<unsigned char>(p[4]) - 32;
    int row = static_cast<unsigned char>(p[5]) - 32;
    // This form names no button on release but sets both low bits, so 3 means released. The bytes
    // 32, 44, 37 are a left press at column 12, row 5.
    EmitMouse(code, col, row, (code & 3) == 3, out);
    return Parse::kDone;
  }
  // Parameters (0x30..0x3F), intermediates (0x20..0x2F), then a final byte (0x40..0x7E).
  std::size_t i = 2;
  while (i < p.size() && static_cast<unsigned char>(p[i]) >= 0x20 &&
         static_cast<unsigned char>(p[i]) <= 0x3F) {
    ++i;
  }
  if (i >= p.size()) {
    // Without a limit, a sequence whose final byte never comes would swallow input for as long as
    // bytes kept arriving.
    if (p.size() > kMaxSequence) {
      *used = p.size();  // noise: dropped
      return Parse::kDone;
    }
    return Parse::kIncomplete;
  }
  char f = p[i];
  *used = i + 1;
  std::string params = p.substr(2, i - 2);
  bool sgr_mouse = !params.empty() && params[0] == '<';
  if (sgr_mouse) params.erase(0, 1);
  std::vector<int> nums;
  // -1 marks a parameter left out. The last one is pushed after the loop even when there is none,
  // so nums[0] always exists: "ESC [ A" gives {-1}, "ESC [ 1 ; 5 C" gives {1, 5}.
  int value = -1;
  for (char ch : params) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      value = (value < 0 ? 0 : value) * 10 + (ch - '0');
      // The cap keeps a long run of digits from overflowing int.
      if (value > 100000) value = 100000;
    } else if (ch == ';') {
      nums.push_back(value);
      value = -1;
    }
  }
  nums.push_back(value);
  if (sgr_mouse) {
    // The final letter tells press from release here: "ESC [ < 0 ; 12 ; 5 M" is a left press at
    // column 12, row 5, and the same with m is its release.
    if (nums.size() >= 3 && (f == 'M' || f == 'm') && nums[0] >= 0) {
      EmitMouse(nums[0], nums[1], nums[2], f == 'm', out);
    }
    return Parse::kDone;
  }
  // The modifier is the second parameter, one more than its bits: 5 gives 4, which is Ctrl.
  int mods = nums.size() >= 2 && nums[1] > 1 ? nums[1] - 1 : 0;
  if (f == '~' || f == '^' || f == '$' || f == '@') {
    if (f == '^') mods |= kCtrlBit;  // rxvt: ^ Ctrl, $ Shift, @ Ctrl-Shift
    if (f == '$') mods |= kShiftBit;
    if (f == '@') mods |= kCtrlBit | kShiftBit;
    EmitKey(Apply(TildeBase(nums[0]), mods), out);
  } else if (f == 'Z') {
    EmitKey(key::kShiftTab, out);
  } else {
    EmitKey(Apply(LetterBase(f), mods), out);
  }
  return Parse::kDone;
}

KeyDecoder::Parse KeyDecoder::ParseUtf8(std::size_t* used, std::vector<Event>* out) {
  unsigned char b = static_cast<unsigned char>(pending_[0]);
  // The leading bits give the length: 110 for two bytes, 1110 for three, 11110 for four.
  int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0) {  // a stray continuation or invalid lead byte
    *used = 1;
    return Parse::kDone;
  }
  if (pending_.size() < static_cast<std::size_t>(len)) return Parse::kIncomplete;
  // Keeps the data bits of the lead byte, to which each further byte adds six: C3 A9 gives 3, then
  // 3 * 64 + 41 = 233, the letter é.
  char32_t c = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cont = static_cast<unsigned char>(pending_[k]);
    // The byte that broke the character stays in the buffer, so an 'A' after a lone C3 still
    // arrives as a key.
    if ((cont & 0xC0) != 0x80) {
      *used = k;  // broken character: dropped up to the byte that broke it
      return Parse::kDone;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  *used = len;
  int byte = UnicodeToCp437(c);
  // Characters for which the code page has no byte give no event.
  if (byte > 0) EmitKey(byte, out);
  return Parse::kDone;
}

void KeyDecoder::EmitMouse(int code, int col, int row, bool release, std::vector<Event>* out) {
  MouseEvent m;
  m.row = row;
  m.col = col;
  // Tested first, since a motion report may carry button bits too and must not count as a click.
  if (code & 32) {  // motion (with or without a button held)
    m.pressed = false;
    m.motion = true;
    out->push_back(Event::Mouse(m));
    return;
  }
  // Wheel steps have no release and stay marked as pressed.
  if (code & 64) {
    m.button = (code & 1) ? MouseButton::kWheelDown : MouseButton::kWheelUp;
  } else {
    int b = code & 3;
    // A release that names no button (low bits 3) is reported as the left one.
    m.button = b == 1 ? MouseButton::kMiddle : b == 2 ? MouseButton::kRight : MouseButton::kLeft;
    m.pressed = !release;
  }
  if (m.pressed && m.button == MouseButton::kLeft) {
    bool same_cell = row == last_click_row_ && col == last_click_col_;
    // Only left presses are compared, so releases and motion between two clicks do not break a
    // pair. With a limit of 500 ms, presses on one cell at 0, 300 and 400 ms give single, double,
    // single.
    if (same_cell && now_ - last_click_ms_ <= double_click_ms_) {
      m.double_click = true;
      last_click_ms_ = -1'000'000;  // a third click starts a new pair
    } else {
      last_click_ms_ = now_;
      last_click_row_ = row;
      last_click_col_ = col;
    }
  }
  out->push_back(Event::Mouse(m));
}

}  // namespace tomo::ui
