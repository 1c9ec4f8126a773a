// The message box and the key wait shared by every "press any key" prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/console.h"

namespace tomo::ui {

// Waits until a key is pressed or a mouse button is pressed. The key stays in the input,
// so the next reader sees it; a mouse press is consumed. Returns at once when input ended.
void WaitKey(Console& console);
void WaitKey();  // on CurrentConsole()

// A framed window at row 10, column 4, 5 rows high, 72 wide, white on red with a grey
// frame; the text, cut to 70 characters, centred on interior row 2 and " press any key "
// in the middle of the bottom frame line. Waits (WaitKey), then closes the window.
void MessageBox(Console& console, std::string_view text);
void MessageBox(std::string_view text);  // on CurrentConsole()

// The "Error Report" window: row 9, column 10, 8 rows by 60, white on red with a grey frame,
// " Error Report " in the middle of the top frame line and " press any key to continue " in
// the bottom one; up to five lines centred on interior rows 2 to 6, each cut to the width.
// Waits for a key and takes it (left in the input it would choose in the menu that follows).
// The window counts in *open_windows while it is open (open_windows may be null).
void ErrorReport(Console& console, const std::vector<std::string>& lines,
                 int* open_windows = nullptr);

}  // namespace tomo::ui
