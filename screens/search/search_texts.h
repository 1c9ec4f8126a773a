// The texts and layouts of the Search menu's screens: the help window, the query window, the
// work window with the running count and the near matches, the scan's progress graph and
// counters, the boolean dialog, the closing notice and the match browser's jump question.
// Windows are top row, left column, height and width on the screen (frame included); text
// inside a window is placed by interior row and column. Texts are code page 437 bytes.
#pragma once

#include <array>
#include <string_view>

#include "ui/screen.h"
#include "ui/window.h"

namespace tomo::search::texts {

// ---- the help window (shown while the query is typed) ----------------------------------------
inline constexpr ui::Box kHelpWindow{13, 3, 5, 75};
inline constexpr std::string_view kHelpFirst =
    "Enter your query in the field shown below. Press RETURN now";
inline constexpr std::array<std::string_view, 2> kHelpIndexed = {
    "to abort searching. On indexed searches, TOMO displays ",
    "close matches if no exact match is found in the system."};
inline constexpr std::array<std::string_view, 2> kHelpScan = {
    "to abort searching. Your database will first be searched",
    "and a set of up to 1000 matches will be collected for you."};

// ---- the query window --------------------------------------------------------------------------
inline constexpr ui::Box kQueryWindow{21, 3, 3, 75};
inline constexpr std::string_view kEnterQuery = "Enter query >> ";
inline constexpr int kQueryCol = 20, kQueryRow = 22;  // the field, on the screen
inline constexpr int kIndexedQueryWidth = 15, kKeywordQueryWidth = 20;
inline constexpr int kScanQueryWidth = 57, kLocationQueryWidth = 40;

// ---- the work window -----------------------------------------------------------------------
inline constexpr ui::Box kWorkWindow{2, 2, 22, 78};
inline constexpr std::string_view kMatchesThusFar = "Matches found thus far";
inline constexpr int kThusFarRow = 12, kRunningCountRow = 13;
inline constexpr int kRunningCountFrom = 6;  // the count is shown from the sixth match
inline constexpr std::string_view kMatchFramePrefix = " Match ";
inline constexpr std::string_view kMatchFrameOf = " of ";
// Bottom left of the frame while a match edited meanwhile no longer passes the search.
inline constexpr std::string_view kEditedOutMark = " No longer a match ";

// ---- near matches -----------------------------------------------------------------------------
inline constexpr int kSearchTypeRow = 4, kSearchTypeCol = 5;  // on the screen
inline constexpr std::string_view kSearchType = "   Search type:";
inline constexpr std::string_view kSearchDatabase = "         Database: ";
inline constexpr ui::Attr kSearchTypeMono = 0x1E, kSearchTypeColour = 0x17;
inline constexpr std::array<std::string_view, 2> kNoEntry = {
    "No matching entry was found for your request.  Below, TOMO displays",
    "entries that file both before and after the text you searched:"};
inline constexpr int kNoEntryRow = 5;
inline constexpr int kBeforeRow = 8, kAfterRow = 14, kSlotCol = 15;  // window rows, column
inline constexpr int kNoMatchForRow = 15, kNoMatchForCol = 5, kNoMatchQueryCol = 22;  // screen
inline constexpr std::string_view kNoMatchFor = "No match for \xC4\xC4\xAF";
inline constexpr ui::Attr kNoMatchForAttr = 0x1B;

// ---- the "press any key" line -------------------------------------------------------------
inline constexpr std::string_view kPressKeyOrMouse = " Press any key or click mouse to continue...";
inline constexpr std::string_view kPressKey = " Press any key to continue ...";
inline constexpr int kPressKeyWidth = 79;

// ---- the scan ---------------------------------------------------------------------------------
inline constexpr int kGraphMinSlots = 51;  // fewer slots: no graph
inline constexpr int kGraphCells = 50;
inline constexpr std::string_view kGraphTitle = "Search Progress Graph";
inline constexpr int kGraphTitleRow = 9, kGraphRow = 11, kGraphScaleRow = 12;
inline constexpr int kGraphLeadCol = 2, kGraphLead = 11;      // 11 blanks from column 2
inline constexpr int kGraphFirstCol = 13, kGraphEndCol = 63;  // cells fill 13 .. 62
inline constexpr std::string_view kGraphScale =
    "0%        20%       40%       60%       80%     100%";
inline constexpr std::uint8_t kLightShade = 0xB0, kFullBlock = 0xDB;
inline constexpr int kScanTitleRow = 5, kScanQueryRow = 6;
inline constexpr std::string_view kSearchSuffix = " search";
inline constexpr std::string_view kForPrefix = "for ";
inline constexpr int kCountRow = 15, kCountLabelCol = 30, kCountCol = 45;
inline constexpr std::string_view kMatchesFound = "matches found [0  ]";
inline constexpr std::string_view kAbortHint =
    " Press any key to abort search and return to Main menu...";
inline constexpr std::string_view kNoInterrupt =
    " You may not interrupt search when dumping matches to disk...";
inline constexpr int kStatusHintWidth = 78;
inline constexpr std::string_view kLimitExceeded = " match limit was exceeded on this search ";
inline constexpr std::string_view kOutputFile = "Output file [";
inline constexpr std::string_view kRecordsWritten = "]  Records written [";
inline constexpr std::string_view kClose = "]";
inline constexpr std::string_view kNoMatches = "No matching records were found in the database";
inline constexpr int kNoMatchesRow = 15;
// Shown while a scan reads every record because the database has no text index that fits its
// records (none, or one not known to match them); centred from kNoTextIndexRow on.
inline constexpr std::array<std::string_view, 2> kNoTextIndex = {
    "This database has no text index that fits its records: every record is read.",
    "Rebuild index (Maintenance menu) makes one."};
inline constexpr int kNoTextIndexRow = 17;
// The scan looks for a waiting key at its first slot and then every kKeyPollSlots slots.
inline constexpr int kKeyPollSlots = 256;

// ---- the boolean dialog -----------------------------------------------------------------------
inline constexpr ui::Box kBooleanWindow{2, 5, 21, 70};
inline constexpr std::string_view kBooleanTitle = " Boolean (And / Or / Not) Search ";
inline constexpr std::array<std::string_view, 3> kBooleanIntro = {
    "First, select the boolean connector you want to use to link the ",
    "the search terms (AND OR or NOT). Once you have indicated the ",
    "connector, enter up to four search terms (or two for a NOT search)."};
inline constexpr int kBooleanIntroRow = 2;
inline constexpr std::string_view kSelectConnector = "Select connector: ";
inline constexpr int kConnectorRow = 7, kLabelCol = 2;
inline constexpr int kConnectorBarCol = 25, kConnectorBarRow = 9;  // screen: after the prompt
inline constexpr std::string_view kExplainAnd = "Match occurs if ALL terms appear in a record.";
inline constexpr std::string_view kExplainOr = "Match occurs if ANY term appears in a record.";
inline constexpr std::string_view kExplainNot =
    "Match occurs if first term appears without second term.";
inline constexpr std::array<std::string_view, 4> kTermLabels = {"Term 1 >", "Term 2 >", "Term 3 >",
                                                                "Term 4 >"};
inline constexpr std::array<std::string_view, 2> kNotLabels = {"  Find >", "   NOT >"};
inline constexpr int kFirstTermRow = 9;                        // window row of the first label
inline constexpr int kTermCol = 16, kFirstTermScreenRow = 11;  // the fields, on the screen
inline constexpr int kTermWidth = 25;
inline constexpr std::array<std::string_view, 2> kTermsHint = {
    "Press ESC when all desired terms have been entered, or ",
    "press RETURN after entering the final search term."};
inline constexpr int kHintRow = 14;
inline constexpr std::string_view kSelectTarget =
    "Select search target below (either full record or descriptor)";
inline constexpr int kTargetBarCol = 33, kTargetBarRow = 18;  // screen
inline constexpr std::string_view kFullRecordFrame = " Full Record Search ";
inline constexpr std::string_view kDescriptorFrame = " Descriptor Search ";
inline constexpr std::string_view kSendTo = "     Send matches to: ";
inline constexpr int kOutputRow = 17;
inline constexpr int kOutputBarCol = 29, kOutputBarRow = 19;  // screen: after the prompt
inline constexpr std::array<std::string_view, 2> kTixExplain = {
    "TIX format allows import of matches to another database",
    "Respond NO to omit labels on output records"};
inline constexpr std::string_view kTixQuestion = "TIX format? ";
inline constexpr int kTixBarCol = 19, kTixBarRow = 19;  // screen: after the question
inline constexpr std::string_view kTixName = "TIX filename (no extension)? ";
inline constexpr std::string_view kTxtName = "TXT filename (no extension)? ";
inline constexpr int kNameCol = 38, kNameRow = 19, kNameWidth = 28;  // the field, on the screen
// ToDisk without an export directory: the matches are shown on screen instead.
inline constexpr std::string_view kNoExportDir =
    " No export directory: the matches are shown on screen ";
// The typed name leaves no file name: nothing is searched.
inline constexpr std::string_view kNoFileName = " No file name: nothing was searched ";

// ---- the match browser ----------------------------------------------------------------------
inline constexpr ui::Box kJumpWindow{5, 45, 3, 24};
inline constexpr std::string_view kJumpPrompt = "Jump to match? ";
inline constexpr int kJumpCol = 63, kJumpRow = 6, kJumpWidth = 3;  // the field, on the screen

}  // namespace tomo::search::texts
