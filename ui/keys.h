// Key codes of the system, as every screen reads them: character codes 1 to 255 (code page
// 437), or 256 + the PC keyboard scan code for extended keys. Terminal input is decoded to
// these codes by KeyDecoder; screens compare against the names below.
#pragma once

namespace tomo::ui::key {

constexpr int kExtended = 256;  // extended keys are kExtended + scan code
constexpr int Scan(int scan_code) {
  return kExtended + scan_code;
}
// Ctrl-letter: the letter's code with the upper three bits cleared (^A = 1 ... ^Z = 26).
constexpr int Ctrl(char letter) {
  return letter & 0x1F;
}

constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
constexpr int kSpace = 32;

constexpr int kShiftTab = Scan(15);
constexpr int kF1 = Scan(59);
constexpr int kF2 = Scan(60);
constexpr int kF3 = Scan(61);
constexpr int kF4 = Scan(62);
constexpr int kF5 = Scan(63);
constexpr int kF6 = Scan(64);
constexpr int kF7 = Scan(65);
constexpr int kF8 = Scan(66);
constexpr int kF9 = Scan(67);
constexpr int kF10 = Scan(68);
constexpr int kF11 = Scan(133);
constexpr int kF12 = Scan(134);
constexpr int kShiftF1 = Scan(84);  // Shift-F1 .. Shift-F10 are consecutive
constexpr int kCtrlF1 = Scan(94);   // Ctrl-F1 .. Ctrl-F10
constexpr int kAltF1 = Scan(104);   // Alt-F1 .. Alt-F10

constexpr int kHome = Scan(71);
constexpr int kUp = Scan(72);
constexpr int kPgUp = Scan(73);
constexpr int kLeft = Scan(75);
constexpr int kRight = Scan(77);
constexpr int kEnd = Scan(79);
constexpr int kDown = Scan(80);
constexpr int kPgDn = Scan(81);
constexpr int kIns = Scan(82);
constexpr int kDel = Scan(83);

constexpr int kCtrlLeft = Scan(115);
constexpr int kCtrlRight = Scan(116);
constexpr int kCtrlEnd = Scan(117);
constexpr int kCtrlPgDn = Scan(118);
constexpr int kCtrlHome = Scan(119);
constexpr int kCtrlPgUp = Scan(132);
constexpr int kCtrlUp = Scan(141);
constexpr int kCtrlDown = Scan(145);
constexpr int kCtrlIns = Scan(146);
constexpr int kCtrlDel = Scan(147);

constexpr int kAltHome = Scan(151);
constexpr int kAltUp = Scan(152);
constexpr int kAltPgUp = Scan(153);
constexpr int kAltLeft = Scan(155);
constexpr int kAltRight = Scan(157);
constexpr int kAltEnd = Scan(159);
constexpr int kAltDown = Scan(160);
constexpr int kAltPgDn = Scan(161);

// The toolkit's "close" command: a right click in a browser or list that asks it to end.
constexpr int kCloseCommand = 0xEE00;
// The close code a pick list returns when it was closed by the mouse (right button).
constexpr int kPickListClose = 600;

// Alt + a letter (either case) or a digit: 256 + the key's scan code; 0 for other characters.
int Alt(char c);
// The letter (upper case) or digit of an Alt key code, or 0 when code is not one.
char AltChar(int code);

}  // namespace tomo::ui::key
