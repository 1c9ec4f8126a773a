// Pieces the record screens share: the bottom line (row 25 of the standard screen, the last
// row of a larger one) and the messages that wait for a key.
#pragma once

#include <string_view>

#include "records/bibrecord.h"
#include "screens/records/record_screens.h"
#include "screens/records/texts.h"
#include "session/session.h"
#include "ui/window.h"

namespace tomo::records::parts {

// The screen row of the status and help line.
int BottomRow(session::Context& ctx);
// The bottom line: text from column 1 in the status attribute, the rest the backdrop
// (session::ShowRow25).
void ShowBottomLine(session::Context& ctx, std::string_view text);
void ShowBottomLine(const ConsoleContext& ctx, std::string_view text);
// The browsers' command bar (session::BrowseCommandBarSpec) on the bottom line, alone there:
// whatever the line showed before (the status line) is cleared first. The chosen item, 0 for
// Esc.
int RunBrowseCommandBar(session::Context& ctx);
// The text on the bottom line for ms milliseconds (the session's pause).
void FlashBottomLine(session::Context& ctx, std::string_view text, int ms);

// Waits for a key (or a mouse press) and drops it with the rest of the type-ahead, so the
// key that closes a message never reaches the command bar that follows.
void PressAnyKey(session::Context& ctx);
void PressAnyKey(ui::Console& console);
// MessageBox, then the key dropped as above.
void Tell(session::Context& ctx, std::string_view text);

// Save and Transfer of a shown record (the record browser's and the match browser's):
// AppendRecordToFile to file in the export directory in style; a file that could not be
// written is shown in the Error Report (and left as it was), then the browser goes on.
void AppendShown(session::Context& ctx, const records::BibRecord& record, std::string_view file,
                 std::string_view style);

}  // namespace tomo::records::parts
