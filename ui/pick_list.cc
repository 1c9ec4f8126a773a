/*
 * Runs a scrolling list box in its own event loop and builds a directory browser on top of it. The
 * browser reads a directory, filters it with the mask functions, hands the names to the list box
 * and turns the returned index back into an entry. That index is the only link between the two, so
 * item texts and entries must stay in the same order. Entering a directory repeats the cycle with
 * a new path, and a file, the placeholder entry or leaving the list ends it.
 */
#include "ui/pick_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/file_system.h"
#include "ui/window.h"

namespace tomo::ui {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::uint8_t kSeparator = 0xC4;  // the line above the status box
constexpr int kStatusRows = 2;             // separator and status line

// Walks pattern and name together; at a star it tries the rest of the pattern on each remaining
// tail of the name, the empty one included. For "A*C" and "abc" the star tries "bc", which fails,
// then "c", which matches.
bool Glob(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (const char* t = s;; ++t) {
        if (Glob(p + 1, t)) return true;
        if (*t == 0) return false;
      }
    }
    if (*s == 0) return false;
    if (*p != '?' && std::toupper(static_cast<unsigned char>(*p)) !=
                         std::toupper(static_cast<unsigned char>(*s))) {
      return false;
    }
  }
  return *s == 0;
}

void SplitExt(const std::string& name, std::string* base, std::string* ext) {
  std::size_t dot = name.rfind('.');
  // A dot in first place does not start an extension: ".profile" is all base, while "a.tar.gz"
  // splits into "a.tar" and "gz".
  if (dot == std::string::npos || dot == 0) {
    *base = name;
    ext->clear();
  } else {
    *base = name.substr(0, dot);
    *ext = name.substr(dot + 1);
  }
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& pattern) {
  if (pattern.empty()) return false;
  std::size_t dot = pattern.rfind('.');
  if (dot == std::string::npos) return Glob(pattern.c_str(), name.c_str());
  // Both halves must match on their own. "*.*" therefore also accepts "README", whose extension is
  // empty, and "*." accepts just names with an empty extension. A pattern without a dot was
  // already matched against the whole name above.
  std::string pbase = pattern.substr(0, dot), pext = pattern.substr(dot + 1);
  std::string nbase, next;
  SplitExt(name, &nbase, &next);
  return Glob(pbase.c_str(), nbase.c_str()) && Glob(pext.c_str(), next.c_str());
}

bool MatchesAnyMask(const std::string& name, const std::string& patterns) {
  std::istringstream in(patterns);
  std::string p;
  while (in >> p) {
    if (MatchesMask(name, p)) return true;
  }
  return false;
}

std::string FileStatusText(bool is_directory, std::uint64_t size, std::int64_t mtime) {
  std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  char sz[24];
  if (is_directory) {
    std::snprintf(sz, sizeof sz, "%10s", "<DIR>");
  } else {
    // Width 10 lines sizes up with the "<DIR>" text; a larger number widens the field, and even
    // the 20 digits of the largest 64-bit value fit in sz.
    std::snprintf(sz, sizeof sz, "%10llu", static_cast<unsigned long long>(size));
  }
  if (mtime == 0) return sz;  // no date known (the ".." entry)
  std::snprintf(buf, sizeof buf, "%s  %02d %s %04d %02d:%02d", sz, tm.tm_mday,
                kMonths[std::clamp(tm.tm_mon, 0, 11)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  return buf;
}

PickResult RunPickList(Console& console, const PickListSpec& spec) {
  WindowSpec w = WindowSpec::ByCorners(spec.left, spec.top, spec.right, spec.bottom,
                                       spec.colours.body, spec.colours.frame);
  w.style = spec.frame_style;
  w.Title(TitlePos::kTopCentre, spec.title);
  ScopedWindow window(console.windows(), w);
  Screen& screen = console.screen();
  // The status box is dropped when it would leave no row for items. With 9 interior rows, 7 show
  // items and 2 go to the separator and the status line.
  const bool with_status = static_cast<bool>(spec.status) && window->interior_rows() > kStatusRows;
  const int rows = std::max(1, window->interior_rows() - (with_status ? kStatusRows : 0));
  const int cols = window->interior_cols();
  const int n = static_cast<int>(spec.items.size());
  // The spec counts from 1, current from 0. The empty list is handled apart because std::clamp
  // needs its lower bound not to exceed the upper one.
  int current = n == 0 ? 0 : std::clamp(spec.start, 1, n) - 1;
  int top = 0;
  // Scrolls just far enough to keep current visible, then repaints the box. With 7 rows and top 0,
  // moving to item 7 makes top 1. Since top survives between calls, moves inside the visible part
  // do not scroll.
  auto draw = [&] {
    if (current < top) top = current;
    if (current >= top + rows) top = current - rows + 1;
    for (int r = 0; r < rows; ++r) {
      int i = top + r;
      std::string text = i < n ? " " + spec.items[i] : "";
      // Padding makes the highlight span the full width and wipes longer text left from the
      // previous draw; names that are too long are cut.
      text.resize(cols, ' ');
      window->Write(r + 1, 1, text,
                    i == current && i < n ? spec.colours.highlight : spec.colours.body);
    }
    if (with_status) {
      window->Write(rows + 1, 1, std::string(cols, static_cast<char>(kSeparator)));
      std::string s = n > 0 ? spec.status(current) : "";
      s.resize(cols, ' ');
      window->Write(rows + 2, 1, s, spec.colours.status);
    }
  };
  draw();
  CursorShape old_shape = screen.cursor_shape();
  screen.SetCursorShape(CursorShape::kHidden);
  bool mouse_was_shown = console.mouse_shown();
  console.ShowMouse();
  // The defaults stand for leaving without a choice, so Esc and the end of input can simply break.
  // Breaking also leaves done false, which skips the final flush but not the restoring of mouse
  // and cursor.
  PickResult result;
  bool done = false;
  while (!done) {
    Event e = console.NextEvent();
    if (e.kind == EventKind::kEnd) break;
    if (e.kind == EventKind::kMouse) {
      const MouseEvent& m = e.mouse;
      if (!m.pressed) continue;
      if (m.button == MouseButton::kRight) {
        result.code = key::kPickListClose;
        break;
      }
      if (m.button == MouseButton::kWheelUp) current = std::max(0, current - 1);
      if (m.button == MouseButton::kWheelDown) current = std::min(n - 1, current + 1);
      if (m.button == MouseButton::kLeft && window->InInterior(m.row, m.col)) {
        int r = m.row - window->ScreenRow(1);
        // Clicks on the separator or status line, or on blank rows below the last item, are
        // ignored. With top 5, a click on the third row gives r = 2 and selects index 7.
        if (r < rows && top + r < n) {
          current = top + r;
          if (m.double_click) {
            result = PickResult{current + 1, key::kEnter};
            done = true;
          }
        }
      }
    } else if (e.kind == EventKind::kKey) {
      int k = e.key;
      if (k == key::kEsc) break;
      if (k == key::kEnter) {
        if (n > 0) result = PickResult{current + 1, key::kEnter};
        done = n > 0;
      } else if (k == key::kUp) {
        current = std::max(0, current - 1);
      } else if (k == key::kDown) {
        current = std::min(n - 1, current + 1);
      } else if (k == key::kPgUp) {
        current = std::max(0, current - rows);
      } else if (k == key::kPgDn) {
        current = std::min(n - 1, current + rows);
      } else if (k == key::kHome || k == key::kCtrlPgUp) {
        current = 0;
      } else if (k == key::kEnd || k == key::kCtrlPgDn) {
        current = n - 1;
      } else if (k > ' ' && k < 128 && n > 0) {
        // The search begins after the current item and wraps, reaching the current one last: with
        // 5 items and current 3 the order is 4, 0, 1, 2, 3. Repeating a letter thus cycles through
        // its matches, and a sole match is still found.
        for (int step = 1; step <= n; ++step) {
          int i = (current + step) % n;
          const std::string& item = spec.items[i];
          std::size_t first = item.find_first_not_of(' ');
          if (first != std::string::npos &&
              std::toupper(static_cast<unsigned char>(item[first])) == std::toupper(k)) {
            current = i;
            if (spec.letter_chooses) {
              result = PickResult{current + 1, key::kEnter};
              done = true;
            }
            break;
          }
        }
      }
    }
    // In an empty list the downward moves yield n - 1 = -1. Without this correction draw would set
    // top to -1 and read items[-1].
    current = std::max(current, 0);
    draw();
  }
  // Sends the highlight on the chosen item to the terminal before the window closes.
  if (done) console.Flush();
  if (!mouse_was_shown) console.HideMouse();
  screen.SetCursorShape(old_shape);
  return result;
}

DirPickResult RunDirPickList(Console& console, const DirPickSpec& spec) {
  std::string dir = spec.dir.empty() ? "." : spec.dir;
  std::string start_name;
  for (;;) {
    std::vector<platform::DirEntry> listed;
    // A directory that cannot be read is treated as empty, so the user still gets a list and can
    // go back up through ".." where it is offered.
    if (platform::Files().List(dir, &listed) != platform::DosError::kNone) listed.clear();
    std::vector<platform::DirEntry> entries;
    bool dirs = (spec.attributes & (kAttrDirectory | kAttrVolumeOrDirectory)) != 0;
    bool hidden = (spec.attributes & kAttrHidden) != 0;
    if (dirs && dir != "/") entries.push_back(platform::DirEntry{"..", true, 0, 0});
    for (int pass = 0; pass < 2; ++pass) {  // directories first, then files
      for (const platform::DirEntry& d : listed) {
        if (d.is_directory != (pass == 0)) continue;
        if (!hidden && !d.name.empty() && d.name[0] == '.') continue;
        bool excluded = false;
        for (const std::string& x : spec.exclude) excluded = excluded || MatchesMask(d.name, x);
        if (excluded) continue;
        // The mask applies to files alone; directories depend on the attribute bits. The hidden
        // and exclude tests above apply to both.
        if (d.is_directory ? dirs : MatchesAnyMask(d.name, spec.mask)) entries.push_back(d);
      }
    }
    // Without a matching file the list ends in the "No Files" entry (after any directories).
    bool no_files = std::none_of(entries.begin(), entries.end(),
                                 [](const platform::DirEntry& d) { return !d.is_directory; });
    // The placeholder goes into shown but not entries, so an index beyond entries.size()
    // identifies it without comparing names. With 3 directories and no file, index 4 is the
    // placeholder.
    std::vector<platform::DirEntry> shown = entries;
    if (no_files) shown.push_back(platform::DirEntry{kNoFilesText, false, 0, 0});
    PickListSpec list;
    list.left = spec.left;
    list.top = spec.top;
    list.right = spec.right;
    list.bottom = spec.bottom;
    list.title = spec.title;
    list.frame_style = spec.frame_style;
    list.colours = spec.colours;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      list.items.push_back(shown[i].is_directory ? shown[i].name + "/" : shown[i].name);
      // After going up, this puts the bar on the directory just left; without a match the start
      // stays at 1.
      if (shown[i].name == start_name) list.start = static_cast<int>(i) + 1;
    }
    if (spec.status_box) {
      // Capturing by reference works because both vectors outlive the RunPickList call of this
      // pass.
      list.status = [&shown, &entries](int i) {
        if (i >= static_cast<int>(entries.size())) return std::string();
        return FileStatusText(shown[i].is_directory, shown[i].size, shown[i].mtime);
      };
    }
    PickResult picked = RunPickList(console, list);
    DirPickResult result;
    result.dir = dir;
    result.code = picked.code;
    if (picked.code == key::kPickListClose) {
      result.outcome = DirPickResult::Outcome::kClosed;
      return result;
    }
    if (picked.index == 0) return result;  // Esc or end of input
    if (picked.index > static_cast<int>(entries.size())) {
      result.outcome = DirPickResult::Outcome::kNoFiles;
      result.name = kNoFilesText;
      return result;
    }
    const platform::DirEntry& chosen = shown[picked.index - 1];
    if (chosen.is_directory) {
      if (chosen.name == "..") {
        std::string base = platform::BaseName(dir);
        // A path ending in "." or ".." cannot go up by dropping its last part: "../.." would
        // become "..", one level down. Such paths get ".." appended, whereas "a/b" becomes "a"
        // with the bar on "b".
        if (dir == "." || base == "." || base == "..") {
          start_name.clear();
          dir = platform::JoinPath(dir, "..");
        } else {
          start_name = base;  // the bar starts on the directory just left
          dir = platform::DirName(dir);
        }
      } else {
        start_name.clear();
        dir = platform::JoinPath(dir, chosen.name);
      }
      continue;
    }
    result.outcome = DirPickResult::Outcome::kChosen;
    result.name = chosen.name;
    result.path = platform::JoinPath(dir, chosen.name);
    return result;
  }
}

}  // namespace tomo::ui
