#include "repair/tfix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "store/isam.h"
#include "tests/support/other_station.h"
#include "tests/support/temp_dir.h"

namespace tomo::repair {
namespace {

namespace fs = std::filesystem;
using tomo::testing::TempDir;

constexpr std::int32_t kLen = 1403;

// Runs tfix in dir with the given answer and gives what it wrote.
std::string RunIn(const std::string& dir, const std::string& answer) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  std::istringstream in(answer);
  std::ostringstream out;
  EXPECT_EQ(RunTfix({in, out, false}), 0);
  fs::current_path(old);
  return out.str();
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A bibliographic database dir/NAME with `slots - 1` records, of which `erased` are erased.
void MakeDatabase(const std::string& dir, const std::string& name, int records,
                  const std::vector<int>& erased) {
  store::BTInitIsam(0, platform::FreeMemory() - 100000, false);
  const auto& p = records::kBibFileblock;
  const std::string path = dir + "/" + name;
  store::FileblockCreate(path, p.record_length, p.key_count, p.keys);
  ASSERT_TRUE(store::IsamSucceeded());
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, path, false, false, false, false);
  std::vector<std::uint8_t> rec(kLen, 0);
  for (int i = 1; i <= records; ++i) {
    rec[43] = static_cast<std::uint8_t>('A' + i % 26);
    rec[42] = 1;
    store::RecNo n = 0;
    store::RecordInsert(fb, n, rec.data());
    store::KeyInsert(fb, 1, n, std::string(1, static_cast<char>(rec[43])));
  }
  for (int e : erased) store::RecordErase(fb, e);
  store::FileblockClose(fb);
  store::IsamShutdown();
}

// A fileblock of 76-byte records with one key, as the security database is, holding `users`
// records.
void MakeUserFileblock(const std::string& path, int users) {
  store::BTInitIsam(0, platform::FreeMemory() - 100000, false);
  store::KeyDescriptors keys{};
  keys[0] = {12, 0};
  store::FileblockCreate(path, 76, 1, keys);
  ASSERT_TRUE(store::IsamSucceeded());
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, path, false, false, false, false);
  std::vector<std::uint8_t> user(76, 0);
  user[4] = 12;
  for (int i = 0; i < users; ++i) {
    user[5] = static_cast<std::uint8_t>(0x21 + i);
    store::RecNo n = 0;
    store::RecordInsert(fb, n, user.data());
  }
  store::FileblockClose(fb);
  store::IsamShutdown();
}

// TFIX answered `typed` says `refusal` and leaves dir/NAME.DAT and NAME.IX as they were.
void ExpectRefusedUntouched(const TempDir& dir, const std::string& name, const std::string& typed,
                            const std::string& refusal) {
  const std::string dat = ReadFile(dir / (name + ".DAT")), ix = ReadFile(dir / (name + ".IX"));
  const std::string out = RunIn(dir.path(), typed + "\n");
  EXPECT_NE(out.find(refusal), std::string::npos) << out;
  EXPECT_EQ(out.find("Convert"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(dir / (name + ".DAT")), dat);
  EXPECT_EQ(ReadFile(dir / (name + ".IX")), ix);
  EXPECT_FALSE(fs::exists(dir / (name + ".SAV")));
}

TEST(Tfix, ReturnAloneEndsWithoutTouchingFiles) {
  TempDir dir;
  std::ofstream(dir / "BOOKS.DAT") << "untouched";
  const std::string out = RunIn(dir.path(), "\n");
  EXPECT_EQ(out,
            "TFIX 3.0\nTOMO/NET database repair utility. For release 3.x or later\n\n"
            "Enter name of database to repair (press RETURN to exit): ");
  EXPECT_EQ(ReadFile(dir / "BOOKS.DAT"), "untouched");
}

TEST(Tfix, MissingDataFileIsReportedByItsBareName) {
  struct Case {
    std::string typed, name;
  };
  const Case cases[] = {{"C:\\DATA\\BOOKS", "BOOKS"},
                        {"/tmp/elsewhere/BOOKS", "BOOKS"},
                        {"LONGERNAME", "LONGERNA"},
                        {"D:NOTES", "NOTES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir dir;
    const std::string out = RunIn(dir.path(), c.typed + "\n");
    EXPECT_NE(out.find("\nError. " + c.name +
                       ".DAT not found.\nMake sure TFIX and the data file are in the same "
                       "directory.\n"),
              std::string::npos)
        << out;
  }
}

TEST(Tfix, RepairsLiveRecordsAndLeavesAnEmptyIndex) {
  TempDir dir;
  std::vector<int> erased;
  for (int i = 6; i <= 120; i += 6) erased.push_back(i);  // 20 of 120 record slots
  MakeDatabase(dir.path(), "BOOKS", 120, erased);
  // A station that ended without writing out: the data file is marked not written.
  {
    std::fstream f(dir / "BOOKS.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put(1);
  }
  std::ofstream(dir / "BOOKS.TXI") << "a text index of the slots before the repair";
  const std::string out = RunIn(dir.path(), "C:\\DATA\\BOOKS\n");
  EXPECT_NE(out.find("\n100 records found and repaired.\n\nNow activate TOMONET and rebuild the "
                     "index for this database\nusing the R (ReIndex) option on the maintenance "
                     "sub-menu.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Working \r"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "BOOKS.SAV"));
  EXPECT_FALSE(fs::exists(dir / "BOOKS.TXI"));  // made again by the rebuild
  EXPECT_EQ(fs::file_size(dir / "BOOKS.DAT"), 101u * kLen);

  store::BTInitIsam(0, platform::FreeMemory() - 100000, false);
  store::Fileblock* fb = nullptr;
  store::FileblockOpen(fb, dir / "BOOKS", false, false, false, false);
  ASSERT_TRUE(store::IsamSucceeded()) << store::IsamError();
  EXPECT_EQ(store::RecordsInUse(fb), 100);
  for (int k = 1; k <= 4; ++k) {
    store::RecNo r = 0;
    std::string key;
    store::KeyFindAtLeast(fb, k, r, key);
    EXPECT_EQ(store::IsamError(), 10210) << "key " << k;
  }
  store::FileblockClose(fb);
  store::IsamShutdown();
}

// A name typed in another case than the files: the reorganised files keep the files' spelling.
TEST(Tfix, ReorganisedFilesKeepTheSpellingOfTheFilesTheyReplace) {
  struct Case {
    const char* on_disk;
    const char* typed;
  } cases[] = {{"BOOKS", "books"}, {"refs", "REFS"}, {"Mixed", "mIXED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir dir;
    MakeDatabase(dir.path(), c.on_disk, 3, {});
    const std::string out = RunIn(dir.path(), std::string(c.typed) + "\n");
    EXPECT_NE(out.find("3 records found and repaired."), std::string::npos) << out;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{std::string(c.on_disk) + ".DAT",
                                               std::string(c.on_disk) + ".IX"}));
  }
}

TEST(Tfix, BothSavAndDatPresentIsRefusedUnchanged) {
  TempDir dir;
  MakeDatabase(dir.path(), "BOOKS", 3, {});
  std::ofstream(dir / "BOOKS.SAV") << "earlier run";
  const std::string dat = ReadFile(dir / "BOOKS.DAT");
  const std::string out = RunIn(dir.path(), "BOOKS\n");
  EXPECT_NE(out.find("Convert failed. IsamError = 10465\n"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(dir / "BOOKS.DAT"), dat);
  EXPECT_EQ(ReadFile(dir / "BOOKS.SAV"), "earlier run");
}

// A station that has the database open keeps working on its files: reorganised under it, the
// records it writes afterwards would go to the old, deleted files. TFIX refuses while another
// station has the database open (10399, as DOS refuses renaming an open file), touches
// nothing, and repairs once that station has closed it.
TEST(Tfix, ADatabaseOpenAtAnotherStationIsRefusedUntouched) {
  TempDir dir;
  MakeDatabase(dir.path(), "BOOKS", 3, {});
  tomo::testing::OtherStation other(
      dir / "BOOKS", [](store::Fileblock*) { return true; }, platform::FreeMemory());
  other.RunWork();  // the other station has the database open until Finish
  std::ofstream(dir / "BOOKS.TXI") << "the text index";
  const std::string dat = ReadFile(dir / "BOOKS.DAT"), ix = ReadFile(dir / "BOOKS.IX");
  const std::string out = RunIn(dir.path(), "BOOKS\n");
  EXPECT_NE(out.find("Convert failed. IsamError = 10399\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" records found and repaired."), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "BOOKS.DAT"), dat);
  EXPECT_EQ(ReadFile(dir / "BOOKS.IX"), ix);
  EXPECT_EQ(ReadFile(dir / "BOOKS.TXI"), "the text index");
  EXPECT_TRUE(fs::exists(dir / "BOOKS.DIA"));
  EXPECT_FALSE(fs::exists(dir / "BOOKS.SAV"));
  EXPECT_EQ(other.Finish(), 0);
  const std::string after = RunIn(dir.path(), "BOOKS\n");
  EXPECT_NE(after.find("3 records found and repaired."), std::string::npos) << after;
}

// A file of the database that is a symbolic link is never followed: through a link to the
// security database TFIX would copy its users, packed passwords and all, into a plain NAME.DAT.
// It is refused with 9908 and nothing is touched.
TEST(Tfix, ADatabaseWhoseFilesAreLinksIsRefusedUntouched) {
  TempDir dir;
  MakeDatabase(dir.path(), "BOOKS", 3, {});
  const std::string dat = ReadFile(dir / "BOOKS.DAT"), ix = ReadFile(dir / "BOOKS.IX");
  for (const char* ext : {".DAT", ".IX"}) {
    SCOPED_TRACE(ext);
    fs::remove(dir / (std::string("SEC") + ".DAT"));
    fs::remove(dir / (std::string("SEC") + ".IX"));
    fs::copy_file(dir / "BOOKS.DAT", dir / "SEC.DAT");
    fs::copy_file(dir / "BOOKS.IX", dir / "SEC.IX");
    fs::remove(dir / (std::string("SEC") + ext));
    fs::create_symlink(dir / (std::string("BOOKS") + ext), dir / (std::string("SEC") + ext));
    const std::string out = RunIn(dir.path(), "SEC\n");
    EXPECT_NE(out.find("Convert failed. IsamError = 9908\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_symlink(dir / (std::string("SEC") + ext)));
    EXPECT_FALSE(fs::exists(dir / "SEC.SAV"));
    EXPECT_EQ(ReadFile(dir / "BOOKS.DAT"), dat);
    EXPECT_EQ(ReadFile(dir / "BOOKS.IX"), ix);
  }
}

// Reorganised as 1403-byte records the security database would keep no user: TFIX refuses it by
// any spelling that names its files, and touches nothing.
TEST(Tfix, TheSecurityDatabaseIsRefusedUntouched) {
  TempDir dir;
  MakeUserFileblock(dir / "TOMOSEC", 1);
  for (const char* typed : {"TOMOSEC", "tomosec", "C:\\NET\\TomoSec", "TOMO SEC"}) {
    SCOPED_TRACE(typed);
    ExpectRefusedUntouched(dir, "TOMOSEC", typed,
                           " is the TOMO/NET security database: TFIX does not repair it.\n"
                           "Its users are kept with TOMOADM.\n");
  }
}

// A name whose index part, or a hard link, reaches the security database is refused as well:
// the reorganisation would empty TOMOSEC.IX and every log-in would fail.
TEST(Tfix, ANameThatReachesTheSecurityDatabaseIsRefusedUntouched) {
  TempDir dir;
  MakeUserFileblock(dir / "TOMOSEC", 1);
  MakeDatabase(dir.path(), "BOOKS", 3, {});
  fs::copy_file(dir / "BOOKS.DAT", dir / "B;HD.DAT");
  fs::create_hard_link(dir / "TOMOSEC.IX", dir / "HD.IX");
  fs::copy_file(dir / "BOOKS.DAT", dir / "HARD.DAT");
  fs::create_hard_link(dir / "TOMOSEC.IX", dir / "HARD.IX");
  for (const char* typed : {"B;HD", "HARD"}) {
    SCOPED_TRACE(typed);
    ExpectRefusedUntouched(dir, "TOMOSEC", typed,
                           " is the TOMO/NET security database: TFIX does not repair it.\n");
  }
}

// A data file whose whole header names another record length (another program's fileblock, a
// copy of the security database under another name) holds no TOMO/NET records: reorganised
// as 1403-byte slots it would lose every record, so TFIX refuses it and touches nothing. A
// header that does not agree with its file's length cannot be trusted: that file is repaired.
TEST(Tfix, ADataFileOfAnotherRecordLengthIsRefusedUntouched) {
  TempDir dir;
  MakeUserFileblock(dir / "USERS", 5);
  ExpectRefusedUntouched(dir, "USERS", "USERS",
                         "Error. USERS.DAT holds records of 76 bytes, not TOMO/NET records: TFIX "
                         "does not repair it.\n");

  // A bibliographic data file whose RecordLength was damaged to 76: the file's length does not
  // fit that header, and the records are repaired.
  MakeDatabase(dir.path(), "BOOKS", 12, {});
  {
    std::fstream f(dir / "BOOKS.DAT", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12);
    f.put(76);
    f.put(0);
  }
  EXPECT_NE(RunIn(dir.path(), "BOOKS\n").find("\n12 records found and repaired.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tomo::repair
