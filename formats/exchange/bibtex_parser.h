// The BibTeX reader's parser process: what btparse made of one piece of the file, as plain
// bytes that go through a pipe, and the process that makes it. How reading goes, and why the
// parser runs in a process of its own, is described at the top of bibtex.cc.
#pragma once

#include <btparse.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomo::exchange::bibtex {

std::string Lower(std::string_view s);

// What btparse made of one piece, as the parser process sends it: plain bytes, no pointers.
struct RawName {
  std::array<std::vector<std::string>, BT_MAX_NAMEPARTS> parts;  // tokens by BTN_FIRST ..
};
struct RawField {
  std::string name;
  std::string value;            // bt_get_text's copy (not for names)
  bool names = false;           // author / editor: split into names
  std::vector<RawName> people;  // names only
};
struct RawPiece {
  enum Status : std::uint8_t { kRejected = 0, kRegular = 1, kOther = 2 };
  Status status = kRejected;
  bool has_key = false;
  std::string key, type, messages;
  std::vector<RawField> fields;
  std::vector<std::pair<std::string, std::string>> macros;  // @string definitions
};

// The @string macros by their lower-cased names (btparse's names are case-blind; a later
// definition replaces the earlier), with their expanded values.
using Macros = std::map<std::string, std::string>;

// A piece of the file: its text and the line it starts at. To the parser process it goes as
// u32 length, u32 line, text.
struct Piece {
  std::string text;
  std::size_t line = 0;
};
constexpr std::size_t kPieceHead = 2 * sizeof(std::uint32_t);

// The pieces from `first` on as the parser process reads them.
std::string EncodeBatch(const std::vector<Piece>& pieces, std::size_t first);
// One frame of the parser process into *p; false for a broken frame.
bool DecodePiece(std::string_view bytes, RawPiece* p);

// Writes all of bytes into a pipe whose reader may have ended: false with EPIPE, not the
// SIGPIPE that would end the program (the signal is blocked for the write, and one it raised
// is taken back).
bool WriteToPipe(int fd, std::string_view bytes);

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

// Reads n bytes from fd, waiting at most until `deadline` (kNoDeadline: as long as it takes);
// false at the end, a fault or time.
bool ReadExact(int fd, char* out, std::size_t n,
               std::chrono::steady_clock::time_point deadline = kNoDeadline);

// The parser process: reads pieces from `in` and writes one frame for each to `out` until its
// input ends (never returns).
[[noreturn]] void RunParser(int in, int out, const Macros& macros, std::string file);
// How the parser process ended, for the rejected piece's reason.
std::string ParserEnd(int status, bool timed_out);

}  // namespace tomo::exchange::bibtex
