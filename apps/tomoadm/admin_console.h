// The administration program's console: a line-oriented 80 x 25 text screen that clears,
// places the cursor by column and row (from 1), writes text, reads whole lines (optionally
// with each typed character shown as "*") and single keys.
//
// On a terminal the output uses ANSI clear-screen and cursor positioning, and input is read
// through termios (no echo, one key at a time) for keys and hidden lines. With pipes or files
// the console writes plain lines: a move to another row starts a new line, a move to the right
// on the same row pads with blanks, blanks written to clear a row are left out, and every line
// or key read ends the output line; a key is the first character of an input line (an empty
// line is Enter). Texts are code page 437; only the horizontal rule is written as UTF-8.
#pragma once

#include <signal.h>

#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tomo::admin {

struct ConsoleIo {
  std::istream& in;
  std::ostream& out;
  bool out_terminal = false;  // out is a terminal: ANSI screen control
  int in_terminal_fd = -1;    // the descriptor of in when it is a terminal, else -1
};

inline constexpr char kEnterKey = '\r';
// The signals after which a terminal input is restored before the process ends.
inline constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP};

class AdminConsole {
 public:
  // Pre: io's streams outlive the console. A terminal input is restored on destruction and
  // when the process is ended by SIGINT, SIGTERM or SIGHUP.
  explicit AdminConsole(ConsoleIo io);
  ~AdminConsole();
  AdminConsole(const AdminConsole&) = delete;
  AdminConsole& operator=(const AdminConsole&) = delete;

  void Clear();
  void MoveTo(int column, int row);
  void Blanks(int count);
  // Cursor to column 1 of row, count blanks (on a terminal also the rest of the row), back
  // to column 1.
  void ClearRow(int row, int count);
  void Write(std::string_view text);
  void Line(std::string_view text = {});
  // A line of count horizontal-rule characters (code page 437 0xC4).
  void Rule(int count);

  // A line without its line end; nothing when the input has ended.
  std::optional<std::string> ReadLine();
  // As ReadLine, each typed character shown as "*" (Backspace takes the last one back).
  std::optional<std::string> ReadHiddenLine();
  // One key (Enter is kEnterKey); nothing when the input has ended.
  std::optional<char> ReadKey();
  // Drops keys typed ahead on a terminal; a scripted input is left as it is.
  void DiscardTypeAhead();

 private:
  void EndOutputLine();
  void Emit(std::string_view text);
  std::optional<char> ReadRawByte();

  ConsoleIo io_;
  struct sigaction previous_[std::size(kRestoredSignals)] = {};  // dispositions before
  int row_ = 1;  // plain output: the row and column the next character goes to
  int column_ = 1;
};

}  // namespace tomo::admin
