// The dispatch tables: every item of every menu has an entry, and a subsystem's operation put
// in the environment is reached through its menu.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/tomonet/tomonet.h"
#include "tests/session/session_support.h"

namespace tomo::session {
namespace {

using testing::Installation;
using testing::TomonetRun;

TEST(Dispatch, EveryItemOfEveryMenuHasAnEntry) {
  struct Menu {
    const char* name;
    std::map<int, Operation> (*table)(const Environment*);
    int items;
  };
  const Menu menus[] = {{"main", MainDispatch, kMainQuit},
                        {"maintenance", MaintenanceDispatch, kMaintQuit},
                        {"search", SearchDispatch, kSearchQuit},
                        {"export", ExportDispatch, kExportQuit}};
  for (const Menu& m : menus) {
    const auto table = m.table(nullptr);
    EXPECT_EQ(table.size(), static_cast<std::size_t>(m.items)) << m.name;
    for (int item = 1; item <= m.items; ++item) {
      ASSERT_TRUE(table.count(item)) << m.name << " item " << item;
      EXPECT_TRUE(static_cast<bool>(table.at(item))) << m.name << " item " << item;
    }
  }
}

// Which operation of the environment ran, as "menu:item".
struct Ran {
  std::vector<std::string> calls;
  Operation Note(const std::string& what) {
    return [this, what](Context&) { calls.push_back(what); };
  }
};

TEST(Dispatch, TheSubMenusRunTheOperationOfTheChosenItem) {
  struct Case {
    const char* name;
    const char* keys;  // after the log-in as ADMIN
    std::vector<std::string> ran;
    bool not_yet_shown;
  };
  const Case cases[] = {
      {"search by author", "SA", {"search:1"}, false},
      {"search, quit", "SQ", {}, false},
      {"the title search is built", "ST", {}, false},
      {"export user selects", "EJ", {"export:10"}, false},
      {"export TIX", "EH", {"export:8"}, false},
      {"maintenance add", "MA", {"maintenance:1"}, false},
      {"list", "L", {"main:1"}, false},
  };
  for (const Case& c : cases) {
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    TomonetRun run(inst);
    Ran ran;
    run.env.main_operations[kMainList] = ran.Note("main:1");
    run.env.search_operations[kSearchAuthor] = ran.Note("search:1");
    run.env.export_operations[kExportTix] = ran.Note("export:8");
    run.env.export_operations[kExportUserSelects] = ran.Note("export:10");
    run.env.maintenance_operations[kMaintAdd] = ran.Note("maintenance:1");
    run.Login("ADMIN", "admin5").Keys(c.keys);
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << c.name;
    EXPECT_EQ(ran.calls, c.ran) << c.name;
    EXPECT_EQ(run.Screen().find(kNotYetAvailable) != std::string::npos, c.not_yet_shown) << c.name;
  }
}

// The export items run the export dialogs on the open database: a TIX file of the (empty)
// database under the typed name, ".TIX" added, in the user's export directory.
TEST(Dispatch, TheExportItemsWriteIntoTheExportDirectory) {
  Installation inst;
  inst.AddStandardUsers();
  inst.AddDatabase("BOOKS");
  TomonetRun run(inst);
  // Export, TIX, Yes at "Ready to create", a name, then Quit from the main menu.
  run.Login("ADMIN", "admin5").Keys("EHY").Keys("backup.old").Key(ui::key::kEnter).Keys("Q");
  run.Go();
  EXPECT_EQ(run.result.exit_code, 0);
  std::ifstream in(inst / "users/adm/BACKUP.TIX", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "**\r\n") << run.out.str();
}

// Making (or starting to make) a private database sets the kind chosen last to private, but
// the open database is still the network one: a level-3 user may neither import into it nor
// replace text across it. A level-5 user still imports into it.
TEST(Dispatch, MakingAPrivateDatabaseOpensNoNetworkDatabaseToLevelThreeChanges) {
  struct Case {
    const char* user;
    const char* password;
    const char* export_dir;
    bool may_change;
  };
  const Case cases[] = {{"EDITOR", "edit3", "users/edt", false},
                        {"ADMIN", "admin5", "users/adm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Installation inst;
    inst.AddStandardUsers();
    inst.AddDatabase("BOOKS");
    {
      std::ofstream tix(inst / (std::string(c.export_dir) + "/IN.TIX"), std::ios::binary);
      tix << "**\r\nA1: Smith\r\nT1: A study\r\n**\r\n";
    }
    TomonetRun run(inst);
    run.Login(c.user, c.password).Keys("MM");
    // Level 3 is asked "Proceed?"; level 5 chooses P. Then the name MINE.
    run.Keys(c.may_change ? "P" : "Y").Keys("mine").Key(ui::key::kEnter).Key(' ');
    std::string after_import, after_replace;
    const auto shown = [&run] {
      std::string all;
      for (int r = 1; r <= run.display.shown().rows(); ++r) all += run.display.shown().Line(r);
      return all;
    };
    std::string status;
    run.display.Then([&] { status = run.display.shown().Line(25); });
    run.Keys("MI").display.Then([&] { after_import = shown(); });
    if (c.may_change) run.Keys("Y").Key(ui::key::kEnter).Key(' ');  // the file, "Press any key"
    run.Keys("MG").display.Then([&] { after_replace = shown(); });
    if (c.may_change) run.Keys("N");  // "Continue (y/n)?"
    run.Keys("Q");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_TRUE(run.result.session.PrivateDb);
    EXPECT_EQ(run.result.session.CurrentDbPath, inst / "BOOKS");
    // The status line tells the kind of the open database.
    EXPECT_NE(status.find("\xB3network\xB3 Database BOOKS"), std::string::npos) << status;
    EXPECT_EQ(after_import.find("Import Labelled Data") != std::string::npos, c.may_change);
    EXPECT_EQ(after_replace.find("Continue (y/n)?") != std::string::npos, c.may_change);
    testing::StoreScope scope;
    store::Fileblock* books = nullptr;
    store::FileblockOpen(books, inst / "BOOKS", false, false, false, true);
    ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
    EXPECT_EQ(store::RecordsInUse(books), c.may_change ? 1 : 0);
  }
}

TEST(Dispatch, ANumberThatIsNoItemOfItsMenuIsIgnored) {
  Environment env;
  env.search_operations[kSearchQuit + 1] = [](Context&) {};
  env.export_operations[0] = [](Context&) {};
  EXPECT_EQ(SearchDispatch(&env).count(kSearchQuit + 1), 0u);
  EXPECT_EQ(ExportDispatch(&env).count(0), 0u);
}

}  // namespace
}  // namespace tomo::session
