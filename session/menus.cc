/*
 * Builds the program's menus and choice bars as specs from fixed texts and the session, and runs
 * several of them on the console. Menu rows go through BuildMenu, which tests each row's gate
 * against the user's rights; bars go through BuildBar, which settles their colours. Functions
 * ending in Spec touch no console, so a layout can be had without showing it, while the menu and
 * Ask functions that take a console run the spec and hand back the answer. Specs are made anew on
 * each call, so changed field names, rights or colours appear the next time. Items carry no number
 * of their own: their order in a table ties them to the constants used as start positions and
 * dispatch keys.
 */
#include "session/menus.h"

#include <vector>

#include "security/rights.h"
#include "session/session.h"

namespace tomo::session {
namespace {

// Who may choose an item: a rights gate, or none for an item every level may choose.
using Gate = bool (*)(const security::Rights&);

// One item of a menu table: colour text (hot letter between tildes), plain text, hot key, and
// its gate.
struct ItemRow {
  std::string text;
  std::string plain;
  char hot;
  Gate gate = nullptr;
};

// Turns rows into a menu spec. The rights are worked out once from the session and then put to the
// gate of each row, so all rows are judged by the same rights.
ui::MenuSpec BuildMenu(const std::vector<ItemRow>& rows, int col, int row, std::string title,
                       int start, bool plain, const Session& s) {
  const security::Rights rights = RightsOf(s);
  ui::MenuSpec spec;
  spec.col = col;
  spec.row = row;
  spec.title = std::move(title);
  spec.start = start;
  spec.plain = plain;
  spec.colours = MenuColoursOf(s);
  // A row whose gate refuses is still added, with its last flag false. Leaving it out would shift
  // the rows after it and break their match with the item constants.
  for (const ItemRow& r : rows)
    spec.items.push_back({r.text, r.plain, r.hot, r.gate == nullptr || r.gate(rights)});
  return spec;
}

// FieldNames are numbered Author, Title, Subject, Keywords, Location, Publisher; the search
// menu and the field bar list them as Author, Title, Publisher, Location, Subject, Keywords.
constexpr int kFnAuthor = 0, kFnTitle = 1, kFnLocation = 4;

// A negative count gives an empty string. Without the test it would turn into a huge unsigned size
// and the string constructor would throw; field names that are too long for their column do lead
// to negative counts.
std::string Blanks(int n) {
  return std::string(n > 0 ? n : 0, ' ');
}
// Only lengthens: a text already at or over n characters comes back uncut.
std::string PadTo(std::string text, std::size_t n) {
  if (text.size() < n) text.resize(n, ' ');
  return text;
}

// The rows hold nothing from the session, so they are built on the first call and shared
// afterwards. A new or moved row needs the matching change to the kMain constants.
const std::vector<ItemRow>& MainRows() {
  static const std::vector<ItemRow> rows = {
      {"         ~L~   List items in the database       ",
       "          L    List items in the database       ", 'L'},
      {"         ~S~   Search the database              ",
       "          S    Search the database              ", 'S'},
      {"         ~E~   Export data (reports)            ",
       "          E    Export data                      ", 'E', security::MayExport},
      {"         ~V~   View ASCII file(s)               ",
       "          V    View ASCII file(s)               ", 'V', security::MayViewFiles},
      {"         ~M~   Maintenance                      ",
       "          M    Maintenance                      ", 'M', security::MayMaintain},
      {"         ~D~   Database selection               ",
       "          D    Database selection               ", 'D'},
      {"         ~I~   Information on TOMO/NET          ",
       "          I    Information on TOMO/NET          ", 'I'},
      {"         ~Q~   Quit to DOS                      ",
       "          Q    Quit to DOS                      ", 'Q'},
  };
  return rows;
}

struct MaintenanceRow {
  char hot;
  const char* label;
  Gate gate;
};
// Holds bare labels; MaintenanceMenuSpec adds the hot letter, the tildes and the padding. The
// array size is part of the type, so a new row means raising the 12 as well.
constexpr std::array<MaintenanceRow, 12> kMaintenanceRows = {{
    {'A', "Add Records to current database", security::MayAddRecords},
    {'R', "Rebuild index for current database", security::MayRebuildIndex},
    {'S', "Shell to DOS prompt", nullptr},
    {'M', "Make a new database (and index)", security::MayMakeDatabases},
    {'D', "Delete an existing database", security::MayDeleteDatabases},
    {'I', "Import a TIX (ASCII) file", security::MayImportTix},
    {'G', "Global find & replace across file", security::MayOfferGlobalReplace},
    {'N', "Network Information", nullptr},
    {'U', "Change User Password / Export Dir", nullptr},
    {'V', "Total value field for database", security::MayTotalValue},
    {'Z', "Zap (delete) a TIX file", security::MayZapTixFiles},
    {'Q', "Quit to Main Menu", nullptr},
}};
constexpr std::size_t kMaintenanceWidth = 44;

struct BarRow {
  std::vector<std::string> items;
  // Position of the item the bar starts on, counted from 1: in the Yes/No/Quit row, 3 is Quit.
  int start;
};
// The enum value is the row index, with no range check, so the rows must stay in the order of
// Bar's enumerators and a new enumerator needs a row here.
const BarRow& BarTable(Bar bar) {
  static const std::array<BarRow, 8> table = {{
      {{" ~Y~es ", " ~N~o "}, 1},
      {{" ~Y~es ", " ~N~o ", " ~Q~uit "}, 3},
      {{" ~Y~es ", " ~N~o ", " ~A~utomatic ", " ~Q~uit "}, 4},
      {{" ~A~nd ", " ~O~r ", " ~N~ot ", " ~Q~uit "}, 4},
      {{" ~W~P style ", " ~A~scii "}, 1},
      {{" ~N~etwork ", " ~P~ersonal "}, 1},
      {{" ~S~creen ", " ~D~isk "}, 1},
      {{" ~F~ull ", " ~K~eys "}, 1},
  }};
  return table[static_cast<int>(bar)];
}

// How a bar follows BackColour 7: only bars with a plain item set show it, and only the
// browser's command bar takes the monochrome colours without a monochrome display.
enum class BarKind { kPlainless, kWithPlainTexts, kCommandBar };

ui::ChoiceBarSpec BuildBar(int col, int row, std::vector<ui::MenuItem> items, int start,
                           const Session& s, BarKind kind = BarKind::kPlainless) {
  ui::ChoiceBarSpec spec;
  spec.col = col;
  spec.row = row;
  spec.items = std::move(items);
  spec.start = start;
  // A bar built as kPlainless never asks for plain texts, whatever the background, because its
  // items were not given a plain set of their own.
  spec.plain = kind != BarKind::kPlainless && UsePlainTexts(s);
  if (kind == BarKind::kCommandBar) {
    // With BackColour 7 on a display that is not monochrome, MenuColoursOf still picks the
    // monochrome colours, whereas a bar in the other branch passes monochrome as false.
    spec.colours = MenuColoursOf(s);
  } else {
    // Questions take the colours of the window (or status line) they are asked in.
    spec.window_colours = true;
    spec.monochrome = s.Monochrome;
  }
  return spec;
}

}  // namespace

bool UsePlainTexts(const Session& s) {
  return s.BackColour == 7;
}
// Stricter than UsePlainTexts. With BackColour 7 and Monochrome false, the submenus use plain
// texts but the main menu keeps its colour texts; MenuColoursOf, where either condition is enough,
// gives both the monochrome colours.
bool UsePlainMainMenu(const Session& s) {
  return s.Monochrome && s.BackColour == 7;
}
ui::MenuColours MenuColoursOf(const Session& s) {
  return ui::MenuColoursFor(s.Monochrome || s.BackColour == 7);
}

ui::MenuSpec MainMenuSpec(const Session& s) {
  return BuildMenu(MainRows(), 15, 13, " Main Menu ", kMainQuit, UsePlainMainMenu(s), s);
}

ui::MenuSpec SearchMenuSpec(const Session& s) {
  std::vector<ItemRow> rows;
  // The hot letters are fixed while the labels follow the session. If the Author field were
  // renamed Writer, its row would read "Search by Writer" and still answer to A. The letters must
  // stay in step with kSearchFieldOrder.
  const char hots[] = {'A', 'T', 'P', 'L', 'S', 'K'};
  for (int i = 0; i < 6; ++i) {
    // Index 3 is the Location slot, which reads "Search" without "by".
    const std::string verb = i == 3 ? "Search " : "Search by ";
    const std::string h(1, hots[i]);
    rows.push_back({"     ~" + h + "~     " + verb + s.FieldNames[kSearchFieldOrder[i]],
                    "      " + h + "       " + verb + s.FieldNames[kSearchFieldOrder[i]], hots[i]});
  }
  rows.push_back({"     ~B~     Boolean Search   [And/Or/Not]    ",
                  "      B       Boolean Search  [And/Or/Not]    ", 'B'});
  rows.push_back({"     ~F~     Search FULL Record               ",
                  "      F       Search FULL Record              ", 'F'});
  rows.push_back({"     ~Q~     Quit to Main Menu                ",
                  "      Q       Quit to Main Menu               ", 'Q'});
  return BuildMenu(rows, 15, 12, " Search Menu ", kSearchQuit, UsePlainTexts(s), s);
}

// The rows mix fixed wording with the session's names for author, title and location, so the
// padding is computed from the lengths of those names to keep the description column straight.
ui::MenuSpec ExportMenuSpec(const Session& s) {
  const std::string& fn1 = s.FieldNames[kFnAuthor];
  const std::string& fn2 = s.FieldNames[kFnTitle];
  const std::string& loc = s.FieldNames[kFnLocation];
  const int l1 = static_cast<int>(fn1.size()), l2 = static_cast<int>(fn2.size());
  // Items whose plain text is the colour text with the hot letter's tildes turned to blanks.
  auto same = [](const std::string& text) {
    std::string plain = text;
    const auto open = plain.find('~');
    if (open != std::string::npos) {
      plain.erase(open, 1);
      plain.erase(plain.find('~'), 1);
    }
    return plain;
  };
  std::vector<ItemRow> rows;
  // An empty override means that the plain text is derived from the colour text.
  auto add = [&](const std::string& text, char hot, Gate gate,
                 const std::string& plain_override = {}) {
    rows.push_back({text, plain_override.empty() ? same(text) : plain_override, hot, gate});
  };
  // The descriptions start 20 characters after the label begins. With Author (6) and Title (5),
  // the names and slash take 12, Blanks(18 - 11) adds 7 and the literal blank 1. The Title row has
  // 5 + 15, and the List row for Title has 5 + 5 + 1 + 8 + 1. Names too long for this get no
  // padding and push the description to the right.
  add(" ~A~   " + fn1 + "/" + fn2 + Blanks(18 - l1 - l2) + " All records in " + fn1 + "/" + fn2 +
          " order    ",
      'A', nullptr);
  add(" ~B~   " + fn2 + Blanks(20 - l2) + "All records in " + fn2 + " order    ", 'B', nullptr);
  add(" ~C~   Bibliography        Create bibliographies / transfer records    ", 'C',
      security::MayExportTransfer);
  add(" ~D~   List " + fn2 + "s" + Blanks(13 - l2) + " All " + fn2 + "s        ", 'D', nullptr);
  add(" ~E~   List " + fn1 + "s" + Blanks(13 - l1) + " All " + fn1 + "s          ", 'E', nullptr);
  // This row and some of those below bring their own plain text, because it differs from the
  // derived one in wording or in trailing blanks.
  add(" ~F~   Keyword List        All keyword(s)                              ", 'F', nullptr,
      " F   Keyword List        All Keywords                               ");
  add(" ~G~   Delimited           All records (quote/comma delimiters)        ", 'G', nullptr,
      " G   Delimited           All records (quote/comma delimiters)       ");
  add(" ~H~   TIX format          All records (Tomo Import eXport format)     ", 'H',
      security::MayExportTransfer,
      " H   TIX format          All records (Tomo Import eXport format)    ");
  add(" ~I~   A-T-L               Single line (" + fn1 + ", " + fn2 + "," + loc + ")    ", 'I',
      nullptr);
  add(" ~J~   User Selects        Select fields and sort order                 ", 'J',
      security::MayUserSelect,
      " J   User Selects        Select fields and sort order                ");
  add(" ~Q~   Quit                Return to Main Menu                          ", 'Q', nullptr,
      " Q   Quit                Return to Main Menu                         ");
  return BuildMenu(rows, 3, 11, " Export / Transfer Menu ", kExportQuit, UsePlainTexts(s), s);
}

ui::MenuSpec MaintenanceMenuSpec(const Session& s) {
  std::vector<ItemRow> rows;
  for (const MaintenanceRow& r : kMaintenanceRows) {
    const std::string h(1, r.hot);
    // The colour text gets 2 more characters to make room for its tildes, so both forms come to 44
    // without them. For Z, the 8-character prefix and 23-character label make 31; the plain text
    // is then filled with 13 blanks and the colour text with 15.
    rows.push_back({PadTo("  ~" + h + "~   " + r.label, kMaintenanceWidth + 2),
                    PadTo("   " + h + "    " + r.label, kMaintenanceWidth), r.hot, r.gate});
  }
  return BuildMenu(rows, 17, 10, " Maintenance Menu ", kMaintQuit, UsePlainTexts(s), s);
}

int MainMenu(ui::Console& console, const Session& s) {
  return ui::RunMenu(console, MainMenuSpec(s));
}
int SearchMenu(ui::Console& console, const Session& s) {
  return ui::RunMenu(console, SearchMenuSpec(s));
}
int ExportMenu(ui::Console& console, const Session& s) {
  return ui::RunMenu(console, ExportMenuSpec(s));
}
int MaintenanceMenu(ui::Console& console, const Session& s) {
  return ui::RunMenu(console, MaintenanceMenuSpec(s));
}

// Passes no kind, so these bars take the colours of the window they are asked in and have no plain
// form.
ui::ChoiceBarSpec BarSpec(Bar bar, int col, int row, const Session& s) {
  const BarRow& r = BarTable(bar);
  return BuildBar(col, row, ui::ItemsFromTexts(r.items), r.start, s);
}

int AskBar(ui::Console& console, Bar bar, int col, int row, const Session& s) {
  return ui::RunChoiceBar(console, BarSpec(bar, col, row, s));
}

// An answer other than Yes counts as no, so a caller cannot tell No from leaving the bar another
// way.
bool AskYesNo(ui::Console& console, int col, int row, const Session& s) {
  return AskBar(console, Bar::kYesNo, col, row, s) == kBarYes;
}

ui::ChoiceBarSpec AskFieldSpec(const Session& s) {
  std::vector<ui::MenuItem> items;
  int total = 0;
  for (int index : kSearchFieldOrder) {
    const std::string& name = s.FieldNames[index];
    total += static_cast<int>(name.size());
    items.push_back(
        {"~" + name.substr(0, 1) + "~" + name.substr(1), name, name.empty() ? 0 : name[0]});
  }
  items.push_back({"~N~ote", "Note", 'N'});
  items.push_back({"~Q~uit ", "Quit ", 'Q'});
  // Centres the bar by the length of the six names. Author, Title, Publisher, Location, Subject
  // and Keywords add up to 43, so the column is (68 - 46) / 2 = 11; longer names move it left. The
  // start position 8 is Quit, after the six fields and Note.
  return BuildBar((68 - (total + 3)) / 2, 16, std::move(items), 8, s, BarKind::kWithPlainTexts);
}

// The plain texts are written out here because this bar switches to them when BackColour is 7. It
// starts on Yes, which files the record.
ui::ChoiceBarSpec AskFileRecordSpec(const Session& s) {
  return BuildBar(15, 25,
                  {{" ~Y~es [ File record ]", " Yes [ File record ]", 'Y'},
                   {" ~N~o  [ Discard information ] ", " No  [ Discard information ] ", 'N'}},
                  1, s, BarKind::kWithPlainTexts);
}

// The middle item marks the C of Clone, since Y already belongs to the first item. The mouse
// setting is made afterwards because BuildBar has no parameter for it.
ui::ChoiceBarSpec AskAnotherRecordSpec(const Session& s) {
  ui::ChoiceBarSpec spec =
      BuildBar(35, 25, ui::ItemsFromTexts({" ~Y~es ", " Yes. ~C~lone data ", " ~N~o  "}), 1, s);
  spec.confine_mouse = true;
  return spec;
}

ui::ChoiceBarSpec BrowseCommandBarSpec(const Session& s) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"~F~orward", "Forward"}, {"~B~ack", "Back "}, {"~E~dit ", "Edit"},
      {"~D~elete", "Delete"},   {"~S~ave", "Save"},  {"~T~ransfer", "Transfer"},
      {"~P~rint", "Print"},     {"~J~ump", "Jump"},  {"~Q~uit", "Quit"}};
  std::vector<ui::MenuItem> items;
  // Takes the hot key from the second character, so each text must begin with its marked letter. A
  // leading blank, as in the BarTable texts, would make the tilde the hot key.
  for (const auto& [text, plain] : texts) items.push_back({text, plain, text[1]});
  // Position 9 is Quit, the last command, and must follow if commands are added or removed.
  ui::ChoiceBarSpec spec = BuildBar(1, 25, std::move(items), 9, s, BarKind::kCommandBar);
  spec.confine_mouse = true;
  return spec;
}

}  // namespace tomo::session
