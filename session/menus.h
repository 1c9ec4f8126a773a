// TOMONET's framed menus and choice bars. Each menu is a table of item texts (colour and
// plain), hot keys, a position, a starting item and the lowest level that may choose it; the
// Spec functions build the ui menu from the table for a session, the Run functions show it and
// answer the item number (1-based, 0 for Esc).
#pragma once

#include <array>
#include <string>

#include "ui/console.h"
#include "ui/menu.h"

namespace tomo::session {

struct Session;

// The plain item texts are used when BackColour is 7; the main menu's only on a monochrome
// display with BackColour 7.
bool UsePlainTexts(const Session& s);
bool UsePlainMainMenu(const Session& s);
ui::MenuColours MenuColoursOf(const Session& s);

// Main menu items.
enum MainChoice {
  kMainList = 1,
  kMainSearch,
  kMainExport,
  kMainView,
  kMainMaintenance,
  kMainDatabase,
  kMainInformation,
  kMainQuit
};
// Maintenance menu items.
enum MaintenanceChoice {
  kMaintAdd = 1,
  kMaintRebuild,
  kMaintShell,
  kMaintMake,
  kMaintDelete,
  kMaintImport,
  kMaintGlobal,
  kMaintNetwork,
  kMaintUser,
  kMaintTotal,
  kMaintZap,
  kMaintQuit
};

// Search menu items.
enum SearchChoice {
  kSearchAuthor = 1,
  kSearchTitle,
  kSearchPublisher,
  kSearchLocation,
  kSearchSubject,
  kSearchKeywords,
  kSearchBoolean,
  kSearchFullRecord,
  kSearchQuit
};
// The FieldNames entry (Author, Title, Subject, Keywords, Location, Publisher) named by
// Search menu items 1 to 6.
inline constexpr std::array<int, 6> kSearchFieldOrder = {0, 1, 5, 4, 2, 3};
// Export / Transfer menu items.
enum ExportChoice {
  kExportAuthorTitle = 1,
  kExportTitle,
  kExportBibliography,
  kExportTitleList,
  kExportAuthorList,
  kExportKeywordList,
  kExportDelimited,
  kExportTix,
  kExportAtl,
  kExportUserSelects,
  kExportQuit
};
// Every framed menu answers this when it is left with Esc.
inline constexpr int kMenuEscape = 0;

ui::MenuSpec MainMenuSpec(const Session& s);
ui::MenuSpec SearchMenuSpec(const Session& s);
ui::MenuSpec ExportMenuSpec(const Session& s);
ui::MenuSpec MaintenanceMenuSpec(const Session& s);

int MainMenu(ui::Console& console, const Session& s);
int SearchMenu(ui::Console& console, const Session& s);
int ExportMenu(ui::Console& console, const Session& s);
int MaintenanceMenu(ui::Console& console, const Session& s);

// The choice bars at a column and row.
enum class Bar {
  kYesNo,
  kYesNoQuit,
  kYesNoAutoQuit,
  kAndOrNot,
  kStyle,
  kNetworkPersonal,
  kScreenDisk,
  kFullKeys
};
ui::ChoiceBarSpec BarSpec(Bar bar, int col, int row, const Session& s);
int AskBar(ui::Console& console, Bar bar, int col, int row, const Session& s);
// The answers of the bars: the item's number from 1 (kMenuEscape for Esc).
inline constexpr int kBarYes = 1, kBarNo = 2;
inline constexpr int kBarNetwork = 1, kBarPersonal = 2;
// True for the answer Yes.
bool AskYesNo(ui::Console& console, int col, int row, const Session& s);

ui::ChoiceBarSpec AskFieldSpec(const Session& s);
ui::ChoiceBarSpec AskFileRecordSpec(const Session& s);
ui::ChoiceBarSpec AskAnotherRecordSpec(const Session& s);
ui::ChoiceBarSpec BrowseCommandBarSpec(const Session& s);

}  // namespace tomo::session
