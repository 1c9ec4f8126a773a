// The texts and layouts of the record screens, as tables: every message, help line, frame
// title and window placement the adding, editing, deleting and browsing screens show.
// Windows are (top row, left column, height, width); texts inside are at interior positions.
#pragma once

#include <array>
#include <string_view>

#include "ui/screen.h"
#include "ui/window.h"

namespace tomo::records::texts {

// ---- the entry form -----------------------------------------------------------------------
inline constexpr int kFormLeft = 2, kFormTop = 2, kFormRight = 79, kFormBottom = 23;
inline constexpr std::string_view kFormHeader = " Add / Edit";
inline constexpr std::string_view kAddTitle = " Add a Record ";
inline constexpr std::string_view kEditTitle = " Edit ";
// The bracket opened here is not closed in this text, so the code that appends the record's number
// has to supply the closing one.
inline constexpr std::string_view kEditRecordPrefix = " [Record: ";
inline constexpr std::string_view kCreatedPrompt = "Created:";
inline constexpr std::string_view kValuePrompt = "Value:";

// Row 25 while the form is open (25 and 24 are the arrows).
inline constexpr std::string_view kHelpLineClone =
    " F1 = Help  \x19\x18 = between fields   [Alt-V] Verify Keywords      ESC = Done  Clone";
// A hex escape takes in every hex digit that follows it, so the blank after \x18 also ends the
// escape. A digit or a letter from a to f put straight after it would become part of the number.
inline constexpr std::string_view kHelpLineMouse =
    " F1 = Help   \x19\x18 or click on field   [Alt-V] Verify Keywords          ESC = Done ";
inline constexpr std::string_view kHelpLineKeys =
    " F1 = Help   \x19\x18 = move between fields   [Alt-V] Verify Keywords      ESC = Done ";
inline constexpr std::string_view kHelpLineNote =
    " F1 = Help                                                          ESC = Done  ";

// ---- adding -------------------------------------------------------------------------------
inline constexpr std::string_view kAborting =
    " Aborting this record. It will not be added to the database...                  ";
inline constexpr std::string_view kEmptyRecord = " Empty record. Discarding... ";
inline constexpr std::string_view kAddAnother =
    " Add another record?                                                           ";
inline constexpr int kRowMessageMs = 400;
// Rows 4 to 7, columns 50 to 74. With one cell of frame on each side, two rows of 23 columns
// remain, enough for the two kAddingLines, the longer of which has 21 characters. A third line
// would need height 5.
inline constexpr ui::Box kAddingBox{4, 50, 4, 25};
inline constexpr std::array<std::string_view, 2> kAddingLines = {"One moment. Adding",
                                                                 "to file and indexing."};
inline constexpr std::string_view kAddFatal = "Adding record";

// ---- editing and deleting -----------------------------------------------------------------
inline constexpr std::string_view kEditNotAuthorized = " Use of this function is not authorized ";
inline constexpr std::string_view kEditNotOwner =
    "Edit access denied. Record created by another user.";
inline constexpr std::string_view kAbandoning =
    " Abandoning editing information. Original record remains in file.               ";
inline constexpr std::string_view kDeletedByOther = "Record deleted by another user.";
inline constexpr std::string_view kModifiedByOther =
    "Record modified by another user.  Edits discarded.";
// Same corner and width as kAddingBox but one row less high, because kFiling is a single line:
// height 3 less two frame rows leaves one.
inline constexpr ui::Box kFilingBox{4, 50, 3, 25};
inline constexpr std::string_view kFiling = "Filing record";
inline constexpr std::string_view kEditFatal = "Editing record";

inline constexpr std::string_view kDeleteNotAuthorized = "Use of this function is not authorized.";
inline constexpr std::string_view kDeleteNotOwner = "Sorry. This record belongs to another user";
// Less its frame the box holds three rows of 43 columns, which is just the height of
// kAlreadyBlank; its longest line has 40 characters.
inline constexpr ui::Box kDeleteBox{10, 15, 5, 45};
inline constexpr std::array<std::string_view, 3> kAlreadyBlank = {
    "Error.", "Record already blank. Cannot be deleted.", "Press any key to continue."};
inline constexpr std::string_view kDeleteQuestion = "Delete this record? ";
// Screen positions, since a box 5 rows high has no interior row 12. Screen row 12 is interior row
// 2 of kDeleteBox (10 + 2), so moving the box means moving the bar with it.
inline constexpr int kDeleteBarCol = 42, kDeleteBarRow = 12;
inline constexpr std::string_view kDeleteModified =
    "Record was modified by another user. No deletion made.";
inline constexpr std::string_view kRecordDeleted = "Record Deleted.";
inline constexpr int kRecordDeletedRow = 10, kRecordDeletedCol = 10;
inline constexpr std::string_view kDeleteFatal = "Deleting record";

// ---- the browser --------------------------------------------------------------------------
inline constexpr ui::Box kBrowserBox{2, 2, 22, 78};
inline constexpr std::string_view kDatabaseTitle = " Database: ";
inline constexpr std::string_view kRecTitle = " Rec: ";
inline constexpr std::string_view kOf = " of ";
inline constexpr std::string_view kFirstRecord = " First Record ";
inline constexpr std::string_view kLastRecord = " Last Record ";
inline constexpr int kEdgeBeepHz = 450, kEdgeBeepMs = 1;
inline constexpr std::string_view kEmptySlot = "[ Empty record. Will be reused ]";
inline constexpr int kEmptySlotRow = 10, kEmptySlotCol = 2;
// The single interior row lies on screen row 6, between frame columns 45 and 71.
inline constexpr ui::Box kJumpBox{5, 45, 3, 27};
inline constexpr std::string_view kJumpQuestion = "Jump to record? ";
// Screen positions inside kJumpBox. The field covers columns 63 to 69 and so stays clear of the
// right frame at 71; the question's 16 characters fit before it when they start at column 47.
// Seven cells take numbers up to 9999999.
inline constexpr int kJumpFieldCol = 63, kJumpFieldRow = 6, kJumpFieldWidth = 7;

// ---- the record display -------------------------------------------------------------------
inline constexpr int kLabelCol = 1, kTextCol = 7;
// Interior rows. kBrowserBox has 20 of them (22 less the frame), so a note starting on row 11 can
// use rows 11 to 20, exactly the 10 lines a record keeps. Moving the note down would push its last
// line into the frame.
inline constexpr int kDateRow = 8, kValueRow = 9, kKeywordsRow = 10, kNoteRow = 11;
// The same six-column step as from kLabelCol to kTextCol, but counted from the edge of the screen
// and not from the window's interior.
inline constexpr int kExtraLabelScreenCol = 54, kExtraTextScreenCol = 60;
// The leading blank pads this label to six characters, as long as kValueLabel. Written from column
// 1 both end at column 6, right before the text at kTextCol, 7.
inline constexpr std::string_view kDateLabel = " Date:";
inline constexpr std::string_view kValueLabel = "Value:";
inline constexpr std::string_view kRecordEmpty = "Record empty";
inline constexpr int kRecordEmptyRow = 10, kRecordEmptyCol = 7;
inline constexpr ui::Attr kLabelAttrPlain = 31, kLabelAttrColour = 23;

// ---- the printout -------------------------------------------------------------------------
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kPrintIndent = "     ";
inline constexpr std::string_view kPrintLocation = " Locn: ";
inline constexpr std::string_view kPrintSubject = " Subj: ";
inline constexpr std::string_view kPrintKeywords = " Keys: ";
inline constexpr std::string_view kPrintNote = " Note: ";
// Seven blanks, the length of kPrintNote and of the other printed labels, so that further lines of
// a note can stand under its first one. Change a label's length and this has to follow.
inline constexpr std::string_view kPrintNoteIndent = "       ";
// Two rows of 28 columns inside the frame, for the two lines of kNotReady, which have 26 and 25
// characters.
inline constexpr ui::Box kNotReadyBox{5, 5, 4, 30};
// Row 25 while a printout goes to the printer (a print command may take its time).
inline constexpr std::string_view kPrinting = " Printing...";
inline constexpr std::array<std::string_view, 2> kNotReady = {"Error!  Printer not ready.",
                                                              "Press any key to continue"};

// ---- the keyword check --------------------------------------------------------------------
inline constexpr ui::Box kVerifyBox{15, 2, 9, 78};
inline constexpr std::string_view kVerifyLine =
    "  \xFB = term is currently in use                        Press any key to continue ";
inline constexpr std::string_view kVerifyHeading = "Keywords";
// The framed box leaves seven interior rows, so words starting at row 4 have rows 4 to 7. With the
// three columns of kVerifyCols that makes room for 12 words.
inline constexpr int kVerifyHeadingRow = 2, kVerifyFirstRow = 4;
// Interior columns of the words. Less kMarkOffset the marks stand at 5, 29 and 54, so the last
// column, 56 to 76, is the narrowest with 21 cells.
inline constexpr std::array<int, 3> kVerifyCols = {7, 31, 56};
// The same byte is written out in kVerifyLine, which explains the mark to the user; change both
// together. Where char is signed its value is negative, so go through unsigned char before using
// it as a number or index.
inline constexpr char kInUseMark = '\xFB';
inline constexpr int kMarkOffset = 2;  // the mark stands two columns left of its word
inline constexpr std::string_view kNoKeywords = " No keywords to check for this record";

// ---- the help screens ---------------------------------------------------------------------
inline constexpr ui::Box kHelpBox{2, 2, 22, 78};
inline constexpr std::string_view kHelpFooter = " press any key ";
inline constexpr int kHelpCol = 4;
// One line of a help screen. Each line names its own interior row, so blank rows are simply left
// out of a table: kFormHelp has no row 17. Rows must stay within 1 to 20, the interior of
// kHelpBox.
struct HelpLine {
  int row;
  bool centred;
  std::string_view text;  // empty with centred: the line of 69 characters 196
};
inline constexpr std::string_view kFormHelpTitle = " Editing Keystrokes ";
// The size must follow the number of lines. Too many lines fail to compile, but too few are filled
// up silently with entries of row 0 and empty text. The entry for row 3 is the one that asks for
// the drawn line.
inline constexpr std::array<HelpLine, 16> kFormHelp = {{
    {2, false, "      Keys Pressed     Alternate   Action"},
    {3, true, ""},
    {4, false, "         Shift+Tab       ----      Previous field"},
    {5, false, "               Tab       ^I        Next field"},
    {6, false, "    Control+PageUp       ^QR       Go to first field in record"},
    {7, false, "    Control+PageDn       ^QC       Go to last field in record"},
    {8, false, "Control+RightArrow       ^F        Cursor one word to the right"},
    {9, false, " Control+LeftArrow       ^A        Cursor one word to the left"},
    {10, false, "               End       ^QD       Cursor to end of field"},
    {11, false, "              Home       ^QS       Cursor to beginning of field"},
    {12, false, "              ----       ^T        Delete word to right of cursor"},
    {13, false, "              ----       ^Y        Clear entire field"},
    {14, false, "              ----       ^R        Restore original contents of field"},
    {15, false, "       Control+End       ^QY       Delete from cursor to end of field"},
    {16, false, "      Control+Home       ----      Delete from start of field to cursor"},
    {18, true, "Remember to place a '-' between multiple-word terms in the keys field"},
}};
// As long as the closing reminder of kFormHelp, which also has 69 characters, so the two span the
// same columns when centred.
inline constexpr int kHelpRuleLength = 69;
// 0xC4 is the character 196 that HelpLine mentions.
inline constexpr char kHelpRuleChar = '\xC4';
inline constexpr std::string_view kNoteHelpTitle = " Note field editing ";
// Every entry here has text, so this screen gets no drawn line; rows 7, 9 and 16 are left blank by
// being absent. The last three lines state the limit of 10 note lines, so they must change if that
// limit does.
inline constexpr std::array<HelpLine, 15> kNoteHelp = {{
    {2, true, "TOMO/NET uses a built-in word processor for developing your note"},
    {3, true, "field.  This enables the program to provide word-wrap and other"},
    {4, true, "features associated with word processing for your use. When you"},
    {5, true, "finish editing a note, you may want to move the cursor to the top"},
    {6, true, "of the note and press ^B (Control-B) to reformat the text."},
    {8, false, "         Keypress                  Action"},
    {10, false, "            ^N                     Insert line."},
    {11, false, "            ^OW                    Toggle word-wrap"},
    {12, false, "            ^OI                    Toggle auto-indent"},
    {13, false, "            ^QL                    Restore contents of a line"},
    {14, false, "            ^V                     Toggle insert mode"},
    {15, false, "            ^B                     Reformat text (word-wrap mode only)"},
    {17, false, "Remember that the note field will be mapped back into the 10 line"},
    {18, false, "structure of a TOMO record.  If you go beyond 10 lines of text in"},
    {19, false, "the edit window, the data beyond the 10th line will not be saved."},
}};

}  // namespace tomo::records::texts
