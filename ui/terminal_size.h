// What a program says and asks when its terminal is smaller than its screen of cells.
// A terminal of 80 x 24 (the default of most emulators) is first asked to become the
// screen's size with the xterm window-size request (CSI 8 ; rows ; columns t), which most
// emulators honour and the others ignore; when it stays small, the message below is shown,
// wrapped to the terminal's width, until the terminal is large enough.
#pragma once

#include <string>
#include <vector>

namespace tomo::ui {

// The request that asks the terminal for `rows` rows and `cols` columns.
std::string WindowSizeRequest(int rows, int cols);

// The message for a terminal of cols x rows that must be need_cols x need_rows: what is
// needed, what there is, how to fix it and how to leave, in lines of at most `cols`
// characters (words kept whole where they fit a line).
std::vector<std::string> TooSmallLines(int need_cols, int need_rows, int cols, int rows);

// `text` broken into lines of at most `width` characters at blanks; a word longer than a
// line is cut.
std::vector<std::string> WrapWords(const std::string& text, int width);

}  // namespace tomo::ui
