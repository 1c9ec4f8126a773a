// Pick lists: a framed box (given by its corners) with a title and one column of items; the
// highlight bar moves with the arrow keys, PgUp/PgDn, Home/End and the mouse wheel; Return
// or a double click chooses; a left click moves the bar; Esc leaves, the right button
// closes (close code 600). A letter moves the bar to the next item that starts with it (or
// chooses that item at once, where asked). An optional status box on the last interior row
// describes the highlighted item.
//
// Directory pick lists list a directory through platform::Files(): the files matching a
// mask of several patterns ("*.DOC *.TXT *." -- "*." is a name without extension; matching
// ignores case) and, by an attribute mask, directories (10h; shown as NAME/, entered with
// Return, ".." going up) and hidden files (02h; names starting with "."). An empty list
// shows the one entry "No Files"; choosing it gives the result text "No Files".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/colours.h"
#include "ui/console.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace tomo::ui {

struct PickListColours {
  Attr body, frame, highlight, status;
};
constexpr PickListColours kColourPickList{kBlackOnCyan, MakeAttr(15, 3), kWhiteOnBlue,
                                          MakeAttr(14, 1)};
constexpr PickListColours kMonochromePickList{7, 15, 112, 15};

struct PickListSpec {
  int left = 1, top = 1, right = 20, bottom = 10;  // corners of the frame
  std::string title;                               // at the top centre
  int frame_style = 1;
  PickListColours colours = kColourPickList;
  std::vector<std::string> items;
  int start = 1;
  bool letter_chooses = false;
  // The status box text for an item (0-based); no status box when empty.
  std::function<std::string(int)> status;
};

struct PickResult {
  int index = 0;         // chosen item (1-based); 0 when none was chosen
  int code = key::kEsc;  // key::kEnter (chosen), key::kEsc, or key::kPickListClose
};

// Shows the list, waits for a choice, closes the box.
PickResult RunPickList(Console& console, const PickListSpec& spec);

// File attributes of the attribute mask. Directories are listed when the directory bit 10h
// or the bit 08h is set: there are no volume labels here, and the viewer's mask 2Eh
// ("hidden, system, directory, archive") is meant to list directories.
constexpr int kAttrHidden = 0x02;
constexpr int kAttrSystem = 0x04;
constexpr int kAttrVolumeOrDirectory = 0x08;
constexpr int kAttrDirectory = 0x10;
constexpr int kAttrArchive = 0x20;
constexpr int kAttrAll = 0x3F;

struct DirPickSpec {
  std::string dir = ".";
  std::string mask = "*.*";          // patterns separated by blanks
  int attributes = 0;                // 0: ordinary files only
  std::vector<std::string> exclude;  // patterns never listed (e.g. a security database)
  int left = 42, top = 11, right = 75, bottom = 21;
  std::string title;
  int frame_style = 1;
  PickListColours colours = kColourPickList;
  bool status_box = false;  // size and date of the highlighted file
};

struct DirPickResult {
  enum class Outcome { kChosen, kNoFiles, kEscape, kClosed };
  Outcome outcome = Outcome::kEscape;
  std::string name;      // the chosen file's name; "No Files" for an empty list
  std::string dir;       // the directory it was chosen in (directories may have been entered)
  std::string path;      // dir joined with name (empty unless kChosen)
  int code = key::kEsc;  // key::kEnter, key::kEsc or key::kPickListClose
};

inline constexpr const char* kNoFilesText = "No Files";

DirPickResult RunDirPickList(Console& console, const DirPickSpec& spec);

// DOS-style match of a file name against one pattern ('*', '?'; "NAME.EXT" parts matched
// separately, "*." only names without extension), ignoring ASCII case.
bool MatchesMask(const std::string& name, const std::string& pattern);
// True when name matches any of the blank-separated patterns.
bool MatchesAnyMask(const std::string& name, const std::string& patterns);
// The status box text of a file: size and modification date ("<DIR>" for a directory).
std::string FileStatusText(bool is_directory, std::uint64_t size, std::int64_t mtime);

}  // namespace tomo::ui
