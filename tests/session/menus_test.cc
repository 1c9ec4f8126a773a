// The menus' items dimmed by level, their texts and plain variants, and the dispatch tables.
#include <gtest/gtest.h>

#include "apps/tomonet/tomonet.h"
#include "session/menus.h"
#include "session/session.h"
#include "tests/support/case_name.h"

namespace tomo::session {
namespace {

// Builds sessions in memory and checks the menu and choice bar descriptions made from them,
// without showing a menu or reading a key. The level decides which items are enabled, the field
// names supply part of the texts, and the back colour together with the monochrome flag selects
// the plain variants. The dispatch tests are separate from this: they look up item numbers in the
// tables of operations and run one operation supplied by the environment.
Session AtLevel(int level, int back_colour = 3, bool mono = false) {
  Session s;
  s.UserLevel = level;
  s.BackColour = back_colour;
  s.Monochrome = mono;
  const auto labels = records::LoadFieldLabels("");
  // The Export and Search menus build item texts from these names, so they have to be set before a
  // spec is made.
  s.FieldNames = labels.field_names;
  return s;
}

// Gives one character per item, so comparing the result also checks the number of items. Item 1 of
// a menu is at index 0.
std::string Enabled(const ui::MenuSpec& spec) {
  std::string out;
  for (const auto& item : spec.items) out += item.enabled ? '+' : '-';
  return out;
}

// Rights do not simply grow with the level: item 10 of the Export menu is open at level 0, dimmed
// at level 1 and open again at level 2. Item 2 of the Maintenance menu is still dimmed at level 3
// and open at level 5.
struct LevelCase {
  const char* name;
  int level;
  const char* main;         // items 1..8
  const char* export_menu;  // items 1..11
  const char* maintenance;  // items 1..12
};
class MenusByLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MenusByLevel, DimTheItemsTheLevelMayNotChoose) {
  const LevelCase& c = GetParam();
  const Session s = AtLevel(c.level);
  EXPECT_EQ(Enabled(MainMenuSpec(s)), c.main);
  EXPECT_EQ(Enabled(ExportMenuSpec(s)), c.export_menu);
  EXPECT_EQ(Enabled(MaintenanceMenuSpec(s)), c.maintenance);
  // No column in the table, because all nine items stay open at every level tried.
  EXPECT_EQ(Enabled(SearchMenuSpec(s)), "+++++++++");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenusByLevel,
    ::testing::Values(LevelCase{"level0", 0, "++---+++", "++-++++-+++", "--+----++--+"},
                      LevelCase{"level1", 1, "++++-+++", "+++++++++-+", "--+----++--+"},
                      LevelCase{"level2", 2, "++++++++", "+++++++++++", "+-+----+++-+"},
                      LevelCase{"level3", 3, "++++++++", "+++++++++++", "+-++++++++++"},
                      LevelCase{"level5", 5, "++++++++", "+++++++++++", "++++++++++++"}),
    tomo::testing::CaseName());

TEST(MainMenu, HasItsPositionTitleStartAndTexts) {
  const ui::MenuSpec spec = MainMenuSpec(AtLevel(5));
  EXPECT_EQ(spec.col, 15);
  EXPECT_EQ(spec.row, 13);
  EXPECT_EQ(spec.title, " Main Menu ");
  // Counted from 1, unlike the index into items: 8 is items[7], the entry with hot key Q.
  EXPECT_EQ(spec.start, 8);
  ASSERT_EQ(spec.items.size(), 8u);
  EXPECT_EQ(spec.items[2].text, "         ~E~   Export data (reports)            ");
  EXPECT_EQ(spec.items[7].hot_key, 'Q');
  EXPECT_FALSE(spec.plain);
}

// The main menu needs both conditions, while back colour 7 alone makes the Maintenance menu plain.
// Its plain text also has its own wording, without "(reports)", so it cannot be derived from the
// coloured one.
TEST(MainMenu, IsPlainOnlyOnAMonochromeDisplayWithBackColourSeven) {
  EXPECT_FALSE(MainMenuSpec(AtLevel(5, 7, false)).plain);  // /M on a colour display
  EXPECT_TRUE(MainMenuSpec(AtLevel(5, 7, true)).plain);
  EXPECT_EQ(MainMenuSpec(AtLevel(5, 7, true)).items[2].plain_text,
            "          E    Export data                      ");
  EXPECT_TRUE(MaintenanceMenuSpec(AtLevel(5, 7, false)).plain);  // the others follow /M
}

TEST(MaintenanceMenu, TextsArePaddedToFortyFourCharacters) {
  const ui::MenuSpec spec = MaintenanceMenuSpec(AtLevel(5));
  EXPECT_EQ(spec.col, 17);
  EXPECT_EQ(spec.row, 10);
  EXPECT_EQ(spec.start, 12);
  EXPECT_EQ(spec.items[0].text, "  ~A~   Add Records to current database       ");
  // Blanks take the place of the tildes here, so both texts reach column 39 at the end of
  // "database"; 7 blanks then fill the first to 46 and 5 fill this one to 44.
  EXPECT_EQ(spec.items[0].plain_text, "   A    Add Records to current database     ");
  for (const auto& item : spec.items) {
    EXPECT_EQ(item.text.size(), 46u) << item.text;  // 44 shown and two tildes
    EXPECT_EQ(item.plain_text.size(), 44u) << item.plain_text;
  }
}

// The label is padded to 20 columns, "Title" with 15 blanks and "Author/Title" with 8. The
// description is followed by four blanks and not padded to a common width, so the items differ in
// length.
TEST(ExportMenu, BuildsItsItemsFromTheFieldNames) {
  const ui::MenuSpec spec = ExportMenuSpec(AtLevel(5));
  EXPECT_EQ(spec.items[0].text, " ~A~   Author/Title        All records in Author/Title order    ");
  EXPECT_EQ(spec.items[1].text, " ~B~   Title               All records in Title order    ");
  EXPECT_EQ(spec.items[8].text,
            " ~I~   A-T-L               Single line (Author, Title,Location)    ");
  EXPECT_EQ(spec.items[0].plain_text,
            " A   Author/Title        All records in Author/Title order    ");
  EXPECT_EQ(spec.start, 11);
}

TEST(SearchMenu, ListsTheFieldsInSearchOrder) {
  const ui::MenuSpec spec = SearchMenuSpec(AtLevel(0));
  EXPECT_EQ(spec.items[2].text, "     ~P~     Search by Publisher");
  EXPECT_EQ(spec.items[3].text, "     ~L~     Search Location");
  EXPECT_EQ(spec.items[3].plain_text, "      L       Search Location");
  EXPECT_EQ(spec.start, 9);
}

TEST(ChoiceBars, HaveTheirItemsAndStartingItems) {
  const Session s = AtLevel(5);
  const ui::ChoiceBarSpec yes_no = BarSpec(Bar::kYesNo, 34, 16, s);
  EXPECT_EQ(yes_no.items[0].text, " ~Y~es ");
  EXPECT_EQ(yes_no.items[1].text, " ~N~o ");
  EXPECT_EQ(yes_no.start, 1);
  EXPECT_EQ(BarSpec(Bar::kYesNoAutoQuit, 1, 1, s).start, 4);
  EXPECT_EQ(BarSpec(Bar::kNetworkPersonal, 1, 1, s).items[1].text, " ~P~ersonal ");
  const ui::ChoiceBarSpec field = AskFieldSpec(s);
  EXPECT_EQ(field.items[2].text, "~P~ublisher");
  EXPECT_EQ(field.start, 8);
  // The widths add up to 46, which gives column (68 - 46) / 2 = 11. Tildes do not count:
  // "~P~ublisher" is the 9.
  EXPECT_EQ(field.col, (68 - (6 + 5 + 9 + 8 + 7 + 8 + 3)) / 2);
  EXPECT_TRUE(BrowseCommandBarSpec(s).confine_mouse);
  EXPECT_EQ(BrowseCommandBarSpec(s).start, 9);
}

TEST(Dispatch, EveryMenuItemReachesAnOperation) {
  const auto main = MainDispatch();
  // Walking from the first to the last constant relies on the item numbers being consecutive.
  for (int item = kMainList; item <= kMainQuit; ++item) EXPECT_TRUE(main.count(item)) << item;
  const auto maintenance = MaintenanceDispatch();
  for (int item = kMaintAdd; item <= kMaintQuit; ++item)
    EXPECT_TRUE(maintenance.count(item)) << item;
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

TEST(Dispatch, AnOperationOfTheEnvironmentReplacesTheBuiltInEntryOfItsItem) {
  Environment env;
  int listed = 0;
  env.main_operations[kMainList] = [&listed](Context&) { ++listed; };
  env.main_operations[99] = [&listed](Context&) { listed += 100; };  // no such item
  const auto table = MainDispatch(&env);
  EXPECT_EQ(table.count(99), 0u);
  Context ctx(env);
  table.at(kMainList)(ctx);
  // Exactly 1 shows that the replacement ran once: without it the count would stay 0, and the
  // entry for 99 would have added 100.
  EXPECT_EQ(listed, 1);
}

}  // namespace
}  // namespace tomo::session

namespace tomo::session {
namespace {

// Back colour 7 is enough to make the field, file record and command bars plain, while the yes/no
// bar stays in colour until Monochrome is set as well.
TEST(ChoiceBars, WithBackColourSevenOnlyBarsWithPlainTextsAndTheCommandBarChange) {
  const Session slash_m = AtLevel(5, 7, false);  // /M on a colour display
  const ui::ChoiceBarSpec yes_no = BarSpec(Bar::kYesNo, 1, 1, slash_m);
  EXPECT_FALSE(yes_no.plain);
  EXPECT_TRUE(yes_no.window_colours);  // the colour set, fitted to the window
  EXPECT_FALSE(yes_no.monochrome);
  EXPECT_TRUE(AskFileRecordSpec(slash_m).plain);
  EXPECT_TRUE(AskFieldSpec(slash_m).plain);
  const ui::ChoiceBarSpec command = BrowseCommandBarSpec(slash_m);
  EXPECT_TRUE(command.plain);
  EXPECT_EQ(command.colours.highlight, ui::kMonochromeMenuColours.highlight);
  const Session mono = AtLevel(5, 7, true);
  EXPECT_TRUE(BarSpec(Bar::kYesNo, 1, 1, mono).monochrome);
}

}  // namespace
}  // namespace tomo::session
