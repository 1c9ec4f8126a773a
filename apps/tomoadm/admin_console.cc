#include "apps/tomoadm/admin_console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <string>

namespace tomo::admin {
namespace {

// The terminal settings to restore, shared with the signal handler (async-signal-safe use
// only: tcsetattr, signal, raise).
struct termios g_saved_termios;
volatile sig_atomic_t g_raw_fd = -1;  // the descriptor while keys are read raw

extern "C" void RestoreTerminalAndDie(int sig) {
  if (g_raw_fd >= 0) ::tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Key-at-a-time input without echo for as long as it lives.
class RawInput {
 public:
  explicit RawInput(int fd) {
    if (fd < 0 || ::tcgetattr(fd, &g_saved_termios) != 0) return;
    struct termios raw = g_saved_termios;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_raw_fd = fd;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) g_raw_fd = -1;
  }
  ~RawInput() {
    if (g_raw_fd >= 0) ::tcsetattr(g_raw_fd, TCSANOW, &g_saved_termios);
    g_raw_fd = -1;
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
};

// Code page 437 characters the console writes, as UTF-8.
constexpr const char* kHorizontalRuleUtf8 = "\xE2\x94\x80";  // 0xC4, U+2500

constexpr char kBackspace = '\b';
constexpr char kDelete = '\x7f';

// Input is UTF-8: a byte 10xxxxxx continues the character before it, so a hidden line shows
// one "*" per character and Backspace takes back a whole character.
bool ContinuesCharacter(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += ContinuesCharacter(c) ? 0 : 1;
  return n;
}

}  // namespace

AdminConsole::AdminConsole(ConsoleIo io) : io_(io) {
  if (io_.in_terminal_fd < 0) return;
  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndDie;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    ::sigaction(kRestoredSignals[i], nullptr, &previous_[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kRestoredSignals[i], &action, nullptr);
  }
}

AdminConsole::~AdminConsole() {
  io_.out.flush();
  if (io_.in_terminal_fd < 0) return;
  for (std::size_t i = 0; i < std::size(kRestoredSignals); ++i) {
    ::sigaction(kRestoredSignals[i], &previous_[i], nullptr);
  }
}

void AdminConsole::Emit(std::string_view text) {
  io_.out << text;
  for (char c : text) {
    if (c == '\n') {
      ++row_;
      column_ = 1;
    } else {
      ++column_;
    }
  }
}

void AdminConsole::EndOutputLine() {
  if (column_ > 1) Emit("\n");
}

void AdminConsole::Clear() {
  if (io_.out_terminal) {
    io_.out << "\x1b[H\x1b[2J";
  } else {
    EndOutputLine();
  }
  row_ = 1;
  column_ = 1;
}

void AdminConsole::MoveTo(int column, int row) {
  if (io_.out_terminal) {
    io_.out << "\x1b[" << row << ';' << column << 'H';
  } else if (row == row_ && column >= column_) {
    Emit(std::string(static_cast<std::size_t>(column - column_), ' '));
    return;
  } else {
    EndOutputLine();
  }
  row_ = row;
  column_ = io_.out_terminal ? column : 1;
}

void AdminConsole::Blanks(int count) {
  if (io_.out_terminal && count > 0) Emit(std::string(static_cast<std::size_t>(count), ' '));
}

void AdminConsole::ClearRow(int row, int count) {
  MoveTo(1, row);
  Blanks(count);
  // A typed line may have run past the blanks (a refused 41-character directory): the rest
  // of the row goes too. The escape moves nothing, so the column count stays as it is.
  if (io_.out_terminal) io_.out << "\x1b[K";
  MoveTo(1, row);
}

void AdminConsole::Write(std::string_view text) {
  Emit(text);
}

void AdminConsole::Line(std::string_view text) {
  Emit(text);
  Emit("\n");
}

void AdminConsole::Rule(int count) {
  for (int i = 0; i < count; ++i) io_.out << kHorizontalRuleUtf8;
  column_ += count;
}

std::optional<char> AdminConsole::ReadRawByte() {
  io_.out.flush();
  char c = 0;
  if (!io_.in.get(c)) return std::nullopt;
  return c;
}

std::optional<std::string> AdminConsole::ReadLine() {
  io_.out.flush();
  std::string line;
  if (!std::getline(io_.in, line)) return std::nullopt;  // a last unended line still counts
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (io_.in_terminal_fd >= 0) {  // the terminal echoed the line end
    ++row_;
    column_ = 1;
  } else {
    Emit("\n");
  }
  return line;
}

std::optional<std::string> AdminConsole::ReadHiddenLine() {
  if (io_.in_terminal_fd < 0) {
    io_.out.flush();
    std::string line;
    if (!std::getline(io_.in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Emit(std::string(Characters(line), '*'));
    Emit("\n");
    return line;
  }
  RawInput raw(io_.in_terminal_fd);
  std::string line;
  for (;;) {
    std::optional<char> c = ReadRawByte();
    if (!c) return std::nullopt;
    if (*c == '\n' || *c == '\r') break;
    if (*c == kBackspace || *c == kDelete) {
      if (!line.empty()) {
        while (line.size() > 1 && ContinuesCharacter(line.back())) line.pop_back();
        line.pop_back();
        io_.out << "\b \b";
        --column_;
      }
      io_.out.flush();
      continue;
    }
    if (static_cast<unsigned char>(*c) < 0x20) continue;
    line.push_back(*c);
    if (ContinuesCharacter(*c)) continue;
    Emit("*");
    io_.out.flush();
  }
  Emit("\n");
  return line;
}

std::optional<char> AdminConsole::ReadKey() {
  if (io_.in_terminal_fd < 0) {
    io_.out.flush();
    std::string line;
    if (!std::getline(io_.in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.empty() ? kEnterKey : line[0];
  }
  RawInput raw(io_.in_terminal_fd);
  std::optional<char> c = ReadRawByte();
  if (c && *c == '\n') return kEnterKey;
  return c;
}

void AdminConsole::DiscardTypeAhead() {
  if (io_.in_terminal_fd >= 0) ::tcflush(io_.in_terminal_fd, TCIFLUSH);
}

}  // namespace tomo::admin
