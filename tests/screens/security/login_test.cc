// The rights texts, the session's export directory and the export-directory check.
#include <gtest/gtest.h>

#include <filesystem>

#include "screens/security/login.h"
#include "tests/support/temp_dir.h"
#include "ui/scripted_display.h"

namespace tomo::security {
namespace {

// Joins the rows of the shown screen, counted from 1, with a newline after each, so one find can
// search them all and a failure can print the whole picture. A text that runs over two rows is not
// found, because the newline splits it.
std::string ScreenText(const ui::ScriptedDisplay& d) {
  std::string all;
  for (int r = 1; r <= d.shown().rows(); ++r) all += d.shown().Line(r) + "\n";
  return all;
}

TEST(RightsText, NamesEachLevelAndNothingOutsideOneToFive) {
  EXPECT_EQ(RightsText(1), "Rights: Read-Only. Limited export.");
  EXPECT_EQ(RightsText(3), "Rights: Add. Edit/Delete records you create.");
  EXPECT_EQ(RightsText(5), "Rights: Unlimited. Create/Delete databases.");
  EXPECT_EQ(RightsText(0), "");
  EXPECT_EQ(RightsText(6), "");
}

// A path that already ends in a slash gets no second one, so passing a result through again
// changes nothing. The empty path still yields the slash alone.
TEST(SessionExportDir, IsUpperCasedWithAFinalSlashAndAtMostFortyCharacters) {
  EXPECT_EQ(SessionExportDir("/data/g"), "/DATA/G/");
  EXPECT_EQ(SessionExportDir("/DATA/G/"), "/DATA/G/");
  EXPECT_EQ(SessionExportDir(""), "/");
  EXPECT_EQ(SessionExportDir(std::string(45, 'a')).size(), 40u);
}

TEST(CheckExportDir, AnExistingDirectoryPassesWithItsFinalSlashAndAnyCase) {
  tomo::testing::TempDir dir;
  std::filesystem::create_directories(dir / "exports");
  ui::ScriptedDisplay display;
  ui::Console console(&display);
  // The working directory belongs to the whole process, so a check that changed it and did not
  // return would also disturb the tests that run later.
  const auto before = std::filesystem::current_path();
  EXPECT_TRUE(CheckExportDir(console, dir / "exports/"));
  // The directory was created in lower case. SessionExportDir hands out upper-case paths, so the
  // check has to find it under either spelling, even where the file system tells them apart.
  EXPECT_TRUE(CheckExportDir(console, dir.path() + "/EXPORTS/"));
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(console.windows().Count(), 0u);
}

TEST(CheckExportDir, AMissingDirectoryShowsTheErrorReportAndFails) {
  tomo::testing::TempDir dir;
  ui::ScriptedDisplay display;
  // Answers the report's wait for a key, and so has to be queued before the call.
  display.Key(' ');
  ui::Console console(&display);
  int windows = 1;
  const std::string missing = dir / "gone/";
  EXPECT_FALSE(CheckExportDir(console, missing, &windows));
  // The counter is back at its starting value and the window stack is empty: the report closes its
  // own window before the check returns.
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(console.windows().Count(), 0u);
  // The windows are closed by now, but the display still holds the picture the user last saw.
  const std::string screen = ScreenText(display);
  EXPECT_NE(screen.find(" Error Report "), std::string::npos) << screen;
  EXPECT_NE(screen.find("your local drive. You must create this directory"), std::string::npos);
  EXPECT_NE(screen.find("TOMO/NET can export data or view non-network files."), std::string::npos);
  EXPECT_NE(screen.find(" press any key to continue "), std::string::npos);
  // Row 2 names the end of the path (its start cut behind "...") and " directory on".
  const std::string row2 = display.shown().Line(11);
  EXPECT_NE(row2.find("gone/ directory on"), std::string::npos) << row2;
  // The temporary directory's length differs between machines, so the cut is expected only when it
  // must happen: 40 less 15 for "Can not locate " and 13 for " directory on" leaves 12.
  if (missing.size() > 12) {
    EXPECT_NE(row2.find("Can not locate ..."), std::string::npos) << row2;
  }
}

// Row 2 is at most 40 characters, "Can not locate " and " directory on" included: a path
// of up to 12 characters is named whole, a longer one by its end.
TEST(CheckExportDir, TheReportKeepsTheEndOfAPathAndAShortOneWhole) {
  struct Case {
    const char* path;
    const char* row2;
  } cases[] = {
      {"/no/such/d/", "Can not locate /no/such/d/ directory on"},
      {"/srv/export/", "Can not locate /srv/export/ directory on"},
      {"/no/such/dir/", "Can not locate ...such/dir/ directory on"},
      {"/no/such/installation/DEMO/USERS/EDITOR/", "Can not locate ...S/EDITOR/ directory on"},
  };
  for (const Case& c : cases) {
    ui::ScriptedDisplay display;
    display.Key(' ');
    ui::Console console(&display);
    EXPECT_FALSE(CheckExportDir(console, c.path));
    const std::string row = display.shown().Line(11);
    EXPECT_NE(row.find(c.row2), std::string::npos) << row;
    const std::size_t first = row.find("Can not locate");
    // Stops here when the text is absent, since the width below would otherwise be worked out from
    // npos.
    ASSERT_NE(first, std::string::npos) << row;
    // 12 is the length of "directory on". With the 12-character path it starts 28 after "Can",
    // giving 28 + 12 = 40, exactly the limit.
    EXPECT_LE(row.find("directory on") + 12 - first, 40u) << row;
  }
}

TEST(CheckExportDir, AFileIsNotADirectory) {
  tomo::testing::TempDir dir;
  {
    std::FILE* f = std::fopen((dir / "plain").c_str(), "w");
    std::fclose(f);
  }
  ui::ScriptedDisplay display;
  ui::Console console(&display);
  // The name exists, so a test for existence alone would pass it. No key is scripted, so the call
  // also has to return without one.
  EXPECT_FALSE(CheckExportDir(console, dir / "plain/"));
}

}  // namespace
}  // namespace tomo::security
