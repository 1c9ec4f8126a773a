// The full-screen file browser. The file is read through platform::Files() in windows of
// a fixed size (two windows cached at most), never loaded whole, so files larger than
// memory are paged. Text display shows lines (CR LF or LF ends, tabs to 8 columns), with
// horizontal scrolling; hexadecimal display shows 16 bytes a row with their offset and
// characters. A vertical scroll bar (B2h on a track of B0h) in the rightmost column shows
// where the top of the display lies in the file.
//
// Keys of the browser's own table: Up/^E, Down/^X by line; PgUp/^R, PgDn/^C by page;
// Ctrl-PgUp, Ctrl-Home, ^QR to the top; Ctrl-PgDn, Ctrl-End, ^QC to the bottom; Left and
// Right scroll sideways, Home back to column 1; Alt-H hexadecimal display on/off; ^QH
// strips the high bit of every character shown on/off; ^QF searches (ignoring case) from
// the line after the top; ^L repeats the search; ^QG goes to a line number; ^KW writes the
// file to a new file (an existing file, or a link of that name, is never written through),
// where the caller's WritePolicy allows: a refusal or a failed write is told in a message
// box and browsing goes on. Mouse: wheel
// scrolls, a click on the scroll bar pages, the right button is the close command
// (key::kCloseCommand). Keys bound by the caller (AddBinding) end Run with their code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "ui/colours.h"
#include "ui/console.h"
#include "ui/screen.h"

namespace tomo::ui {

struct BrowserSpec {
  int top = 2, left = 1, height = 24, width = 80;  // the screen area it covers
  Attr text = kWhiteOnBlue;
  Attr bar = kGreyOnBlue;
  Attr prompt = MakeAttr(0, 7);
  bool scroll_bar = true;
  std::size_t window_bytes = 64 * 1024;  // one read window
};

// Where ^KW may write. refusal set: the command is refused with it before a name is asked.
// Otherwise target gives, for the typed name, the file to write, or a refusal text. Without a
// target the typed name is the file.
struct WritePolicy {
  struct Decision {
    std::string path;
    std::string refusal;
  };
  std::string refusal;
  std::function<Decision(const std::string& typed)> target;
};

class FileBrowser {
 public:
  static constexpr std::uint8_t kThumb = 0xB2;
  static constexpr std::uint8_t kTrack = 0xB0;
  static constexpr int kHexBytesPerRow = 16;

  explicit FileBrowser(const BrowserSpec& spec = {});
  ~FileBrowser();

  // Opens a file for browsing (the display starts at its top). Returns the file layer's
  // error; on failure nothing is open.
  platform::DosError Open(const std::string& path);
  void Close();
  bool is_open() const { return file_ != nullptr; }
  // Binds a key: pressing it ends Run, which returns code.
  void AddBinding(int key, int code) { bindings_[key] = code; }
  void SetWritePolicy(WritePolicy policy) { write_policy_ = std::move(policy); }

  // Draws and handles keys until a bound key (returns its code) or ended input (returns
  // 0). Returns 0 at once when no file is open.
  int Run(Console& console);
  // True when the browser showed something (a file was open and drawn).
  bool ShowedSomething() const { return drawn_; }

  // Commands, as the keys give them (also for the caller's own loops and tests).
  void LineDown(int n = 1);
  void LineUp(int n = 1);
  void PageDown() { LineDown(rows() - 1); }
  void PageUp() { LineUp(rows() - 1); }
  void GoTop();
  void GoBottom();
  // Shows line n (1-based) at the top; beyond the end, the last line.
  void GoToLine(std::int64_t n);
  // Moves the top to the next line (after the top line) holding text, ignoring case;
  // false when there is none.
  bool Find(const std::string& text);
  void ToggleHex();
  // Copies the open file to a new file at path (read and written a window at a time).
  // kFileExists when path exists, also as a link (nothing is written); a full disk is
  // kGeneralFailure.
  platform::DosError WriteTo(const std::string& path);
  void ToggleStripHighBit() { strip_ = !strip_; }

  bool hex() const { return hex_; }
  bool strip_high_bit() const { return strip_; }
  std::uint64_t top_offset() const { return top_; }
  std::int64_t top_line() const { return top_line_; }  // 1-based, text display
  std::uint64_t file_size() const { return size_; }
  std::size_t largest_read() const { return largest_read_; }
  // The rows as they are drawn (CP437, without the scroll bar).
  std::vector<std::string> VisibleRows();
  // Draws the display into the screen.
  void Draw(Screen& screen);

 private:
  int rows() const { return spec_.height; }
  int text_cols() const { return spec_.width - (spec_.scroll_bar ? 1 : 0); }
  int ByteAt(std::uint64_t offset);  // -1 beyond the end or on a read error
  std::uint64_t NextLineStart(std::uint64_t offset);
  std::uint64_t PrevLineStart(std::uint64_t line_start);
  std::uint64_t LastLineStart();
  std::uint64_t MaxTop();  // the top of the last page
  int ThumbRow();
  std::int64_t CountLinesBefore(std::uint64_t offset);
  std::string TextRow(std::uint64_t line_start);
  std::string HexRow(std::uint64_t offset);
  bool HandleKey(Console& console, int key);
  bool Prompt(Console& console, const std::string& label, std::string* answer, char picture);
  // ^KW under the write policy.
  void WriteCommand(Console& console);

  struct Window {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
    bool valid = false;
  };
  BrowserSpec spec_;
  std::unique_ptr<platform::File> file_;
  std::uint64_t size_ = 0;
  Window cache_[2];
  int next_victim_ = 0;
  std::size_t largest_read_ = 0;
  std::uint64_t top_ = 0;
  std::int64_t top_line_ = 1;
  int hscroll_ = 0;
  bool hex_ = false, strip_ = false, drawn_ = false;
  char prefix_ = 0;
  std::string last_search_;
  std::map<int, int> bindings_;
  WritePolicy write_policy_;
};

}  // namespace tomo::ui
