// The store as a station user sees it on an installation shared through a group: the files of
// the program directory are opened, made and replaced with the group of a set-group-id
// program, and only those; what is made there keeps the group and gives others nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/privilege.h"
#include "tests/store/store_fixture.h"
#include "tests/support/as_station.h"

namespace tomo::store::testing {
namespace {

using tomo::testing::RunAsStation;
using tomo::testing::StationChecks;

// The ids differ from one another, so a check can tell whether a file got the shared group or the
// user's own.
constexpr gid_t kShared = 4353;
constexpr uid_t kUser = 4354;
constexpr gid_t kUserGroup = 4355;
constexpr std::int32_t kLen = 40;

// The mask includes the set-id and sticky bits and the comparison is exact, so one extra
// permission fails it, as does a missing file. The owner is not compared, because files made by
// the station belong to kUser and not to root.
bool HasAccess(const std::string& path, unsigned mode, gid_t group) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == mode && st.st_gid == group;
}

// The mode is set last because a change of owner may clear set-id bits. A failed ASSERT leaves
// this helper but not its caller.
void Chown(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// SetUp builds the installation as root; the checks then run under the station's ids through Run.
class SharedGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a station user's ids";
    // The station user must be able to pass through the temporary directory to reach inst and own.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(inst_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(own_.c_str(), 0700), 0);
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    ASSERT_EQ(BTInitIsam(1, LeaveForBuffers(16), false) & 0xFFFF, 16u);
    FileblockCreate(inst_ + "/BOOKS", kLen, 1, MakeKeys({{8, 1}}));
    ASSERT_EQ(IsamError(), 0);
    // The store is shut down before the files change hands, since Run starts it afresh under the
    // station's ids.
    IsamShutdown();
    // Others may enter and list the directory but not write in it, while the database files below
    // give them nothing. A station user outside kShared is therefore stopped at the files, not at
    // the path.
    Chown(inst_, 0, kShared, 02775);
    Chown(inst_ + "/BOOKS.DAT", 0, kShared, 0660);
    Chown(inst_ + "/BOOKS.IX", 0, kShared, 0660);
    Chown(own_, kUser, kUserGroup, 0755);
  }
  void TearDown() override { platform::SetFreeMemoryForTesting(std::nullopt); }

  // check runs as the station, with the store started; shared: the program directory is set.
  std::string Run(bool shared, const std::function<void(StationChecks&)>& check) {
    // Returns the failed expectations as text, so the tests compare with "". The group state is
    // reset and dropped before the directory is set, and all this precedes the store's start. An
    // early return inside check still reaches IsamShutdown.
    return RunAsStation(kUser, kUserGroup, kShared, [&](StationChecks& c) {
      platform::ResetSharedGroupForTesting();
      platform::DropSharedGroup();
      if (shared) c.Expect(platform::SetSharedDirectory(inst_), "the directory was refused");
      BTInitIsam(1, LeaveForBuffers(16), false);
      c.Expect(IsamSucceeded(), "the store did not start");
      check(c);
      IsamShutdown();
    });
  }

  // Must be declared before inst_ and own_, whose initialisers use it.
  tomo::testing::TempDir tmp_;
  const std::string inst_ = tmp_ / "inst";
  const std::string own_ = tmp_ / "own";
};

TEST_F(SharedGroupTest, AStationWorksOnTheNetworkDatabaseThroughTheGroup) {
  EXPECT_EQ(Run(true,
                [&](StationChecks& c) {
                  Fileblock* fb = nullptr;
                  FileblockOpen(fb, inst_ + "/BOOKS", false, false, false, true);
                  c.Expect(IsamError() == 0, "open: " + std::to_string(IsamError()));
                  if (fb == nullptr) return;
                  Bytes r(kLen, 0);
                  r[4] = 'A';
                  RecNo n = 0;
                  // A fileblock opened for sharing refuses changes made without this lock.
                  FileblockLock(fb);
                  RecordInsert(fb, n, r.data());
                  c.Expect(IsamError() == 0, "insert: " + std::to_string(IsamError()));
                  FileblockUnlock(fb);
                  FileblockClose(fb);
                  c.Expect(HasAccess(inst_ + "/BOOKS.DIA", 0660, kShared),
                           "NAME.DIA was not made with the database's access");
                  // The shared group is held just during the store's calls; between them the
                  // process must be back in the user's own group.
                  c.Expect(::getegid() == kUserGroup, "the group stayed after the store's calls");
                }),
            "");
}

// The same open as in the test before, with the directory left unset: the 0660 files then shut the
// user out, which shows that access there came through the group.
TEST_F(SharedGroupTest, WithoutTheSharedDirectoryThePermissionsRefuseAndSaySo) {
  EXPECT_EQ(Run(false,
                [&](StationChecks& c) {
                  Fileblock* fb = nullptr;
                  FileblockOpen(fb, inst_ + "/BOOKS", false, false, false, true);
                  c.Expect(IsamError() == err::kAccessDenied,
                           "open: " + std::to_string(IsamError()) + ", not 9907");
                }),
            "");
}

TEST_F(SharedGroupTest, MadeAndReplacedFilesKeepTheGroupAndPrivateOnesTheUsers) {
  EXPECT_EQ(Run(true,
                [&](StationChecks& c) {
                  // A level-5 user makes a network database; any user a private one.
                  FileblockCreate(inst_ + "/NEWDB", kLen, 1, MakeKeys({{8, 1}}));
                  c.Expect(IsamError() == 0, "network create: " + std::to_string(IsamError()));
                  // Made in the same run as NEWDB, so the path alone has to decide between the
                  // shared group and the user's.
                  FileblockCreate(own_ + "/MINE", kLen, 1, MakeKeys({{8, 1}}));
                  c.Expect(IsamError() == 0, "private create: " + std::to_string(IsamError()));
                  // A reorganisation (tfix) replaces the data and index files.
                  ReorganizeDataFile(
                      inst_ + "/BOOKS", kLen, 1, MakeKeys({{8, 1}}), kLen,
                      [](const void*, int) { return std::string(); },
                      [](const void*, void*, std::int32_t) { return true; });
                  // BOOKS holds no records in this test, so the callbacks have nothing to copy or
                  // to build keys from; what matters is the access of the new files.
                  c.Expect(IsamError() == 0, "reorganize: " + std::to_string(IsamError()));
                  for (const char* f : {"/NEWDB.DAT", "/NEWDB.IX", "/BOOKS.DAT", "/BOOKS.IX"})
                    c.Expect(HasAccess(inst_ + f, 0660, kShared), std::string(f) + " access");
                  struct stat st {};
                  c.Expect(::stat((own_ + "/MINE.DAT").c_str(), &st) == 0 &&
                               st.st_gid == kUserGroup && st.st_uid == kUser,
                           "the private database is not the user's own");
                }),
            "");
}

}  // namespace
}  // namespace tomo::store::testing
