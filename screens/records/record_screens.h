// The record screens of TOMONET (library tomo_record_screens): adding records through the
// entry form, the record browser with its display and printout, and the editing and deleting
// of one shown record, which the match browser of the searches uses as well.
//
// Every change goes through records/record_ops under the session's lock-retry rule (20 silent
// repeats, then "Try again?"); a store failure other than a lock conflict is fatal with the
// operation's message ("Adding record", "Editing record", "Deleting record"). The rights are
// the gates of security/rights.h over the session's UserLevel, ReadOnly and UserStamp.
// Each screen counts the framed windows it opens in the session's OpenWindows.
#pragma once

#include <array>
#include <string>

#include "records/bibrecord.h"
#include "session/session.h"
#include "store/isam.h"
#include "ui/console.h"
#include "ui/window.h"

namespace tomo::records {

// ---- what the display, the printout and the entry form take of the session ------------------

// The user's look of records: the short field labels (an empty one shows the built-in label)
// and the plain colours (BackColour 7).
struct RecordLook {
  std::array<std::string, 13> labels;
  bool plain = false;
};
RecordLook RecordLookOf(const session::Session& s);
// Short label n (1..13) in this look.
std::string LabelOf(const RecordLook& look, int n);

// The console as the printout and the help screens use it: with the session's count of open
// windows and the status attribute of the bottom line.
struct ConsoleContext {
  ui::Console& console;
  int* open_windows = nullptr;  // may be null
  ui::Attr status = 0;          // session::StatusAttr
};
ConsoleContext ConsoleContextOf(session::Context& ctx);

// What the entry form and its aids take of the session.
struct FormContext {
  ConsoleContext on;
  store::Fileblock* db = nullptr;  // the keyword check looks words up in key 3
  RecordLook look;
  bool mouse = false;  // MousePresent: the help line names the mouse
};
FormContext FormContextOf(session::Context& ctx);

// ---- the record display -------------------------------------------------------------------

// Draws record into the interior of window (the browser's: 20 rows of 76 columns): labels
// (ShortLabels) at interior column 1, texts at column 7, a label only for a field that is not
// empty; " Date:" and Created, "Value:" and Value at screen columns 54 and 60 of rows 8 and 9;
// labels, dates and value in attribute 31 when BackColour is 7, else 23. A deleted record
// clears the interior and shows "Record empty". The interior is not cleared first otherwise.
void ShowRecord(ui::Window& window, const BibRecord& record, const RecordLook& look);

// ---- the printout -------------------------------------------------------------------------

// The bytes of one printout: CR LF line ends, no form feed (see PrintRecord).
std::string PrintoutText(const BibRecord& record);

enum class PrintOutcome {
  kPrinted,   // every byte went to the printer
  kNotLive,   // a deleted record: nothing printed
  kNotReady,  // "Error!  Printer not ready." shown, nothing printed
  kFailed,    // the channel failed in the middle: the printout ended there
};
// Prints a live record on the printer channel (platform/printer.h). A printer that is not
// ready shows the red "Error!  Printer not ready." window until a key is pressed.
PrintOutcome PrintRecord(const ConsoleContext& ctx, const BibRecord& record);

// ---- editing and deleting -----------------------------------------------------------------

enum class EditOutcome {
  kNotLive,         // the slot holds no record: nothing said, nothing done
  kNotAuthorized,   // read-only session or level below 3: " Use of this function ..."
  kNotOwner,        // level 3, another user's record: "Edit access denied. ..."
  kUnchanged,       // the form was left without a change: nothing asked or written
  kAbandoned,       // the filing question answered No
  kFiled,           // the edit was written with its keys
  kDeletedByOther,  // "Record deleted by another user."
  kChangedByOther,  // "Record modified by another user.  Edits discarded."
};
// Edits record `number` of DbFile in the entry form. shown receives the record as it was read
// when the editing began, and the filed record after kFiled.
// Pre: a database is open (DbFile).
EditOutcome EditRecord(session::Context& ctx, BibRecord& shown, store::RecNo number);

enum class DeleteOutcome {
  kNotAuthorized,   // "Use of this function is not authorized."
  kNotOwner,        // "Sorry. This record belongs to another user"
  kAlreadyBlank,    // "Record already blank. Cannot be deleted."
  kDeclined,        // "Delete this record? " not answered Yes
  kChangedByOther,  // "Record was modified by another user. No deletion made."
  kNotLocked,       // the lock was given up on: nothing deleted
  kDeleted,         // keys and record erased
};
// Deletes record `number` of DbFile, which the caller shows as `shown`. After kDeleted the
// interior of browser (when given) is cleared and shows "Record Deleted.".
// Pre: a database is open (DbFile).
DeleteOutcome DeleteRecord(session::Context& ctx, const BibRecord& shown, store::RecNo number,
                           ui::Window* browser = nullptr);

// ---- the screens behind the menus ---------------------------------------------------------

// Main menu, List: the record browser over slots 1 .. RecordSlots - 1, from the highest.
void BrowseRecords(session::Context& ctx);
// Maintenance menu, Add: the adding loop with the entry form.
void AddRecords(session::Context& ctx);

// ---- the form's aids ----------------------------------------------------------------------

// The keyword check (Alt-V) of the entry buffer's Keywords against key 3 of DbFile.
void VerifyKeywords(const FormContext& ctx, const BibRecord& entry);
// The help screens (F1): the form's editing keys, or (from_note_editor) the note editor's.
void EditingHelp(const ConsoleContext& ctx, bool from_note_editor);

}  // namespace tomo::records
