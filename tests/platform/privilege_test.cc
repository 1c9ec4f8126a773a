// The shared group of a set-group-id tomonet: held only around the opening of files of the
// shared directory, never by anything else the program does, nor by a child.
#include "platform/privilege.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "platform/file_system.h"
#include "tests/support/as_station.h"
#include "tests/support/temp_dir.h"

namespace tomo::platform {
namespace {

using tomo::testing::RunAsStation;
using tomo::testing::StationChecks;

constexpr gid_t kShared = 4343;  // the group of the shared files
constexpr uid_t kUser = 4344;    // a station user outside it
constexpr gid_t kUserGroup = 4345;

// The three group ids of a process. The saved one matters most here: without privilege, a process
// may set its effective group only to one of these three, so a saved kShared is what lets it raise
// the group again.
struct Ids {
  gid_t real, effective, saved;
};
// Reads all three ids in one call, since getegid and getgid would leave the saved one unseen.
Ids GroupIds() {
  Ids ids{};
  ::getresgid(&ids.real, &ids.effective, &ids.saved);
  return ids;
}

void MakeFile(const std::string& path, gid_t group, mode_t mode) {
  std::ofstream(path) << "secret";
  ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The mode given to mkdir is narrowed by the umask, so the wanted bits, 02775 for example, are set
// by chmod, after the change of group.
void MakeDir(const std::string& path, gid_t group, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chown(path.c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Tries a fresh read-write open with the ids held at this moment. A missing file gives false just
// as a refused one does, and the descriptor is closed on return.
bool Opens(const std::string& path) {
  std::unique_ptr<File> f;
  return Files().Open(path, OpenMode::kReadWrite, &f) == DosError::kNone;
}

// An installation: the shared directory (group kShared, 2775) with TOMOSEC.DAT (0660), and
// beside it a directory of the same group that is not the program directory.
class PrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a station user's ids";
    // The station user must be able to pass through the temporary directory, or the opens below
    // would fail for a reason other than the group.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
    // With 02775 others may still enter the directory, so it is the 0660 of the file inside that
    // refuses a user outside kShared.
    MakeDir(shared_, kShared, 02775);
    MakeFile(shared_ + "/TOMOSEC.DAT", kShared, 0660);
    MakeDir(other_, kShared, 02775);
    MakeFile(other_ + "/BOOKS.DAT", kShared, 0660);
    MakeDir(own_, kUserGroup, 0755);
    ASSERT_EQ(::chown(own_.c_str(), kUser, kUserGroup), 0);
  }
  void TearDown() override { ResetSharedGroupForTesting(); }
  // Runs a check under the station ids. The noted group is reset before DropSharedGroup, so the
  // drop starts from the ids of the station and not from earlier state.
  std::string Run(const std::function<void(StationChecks&)>& check) {
    return RunAsStation(kUser, kUserGroup, kShared, [&](StationChecks& c) {
      ResetSharedGroupForTesting();
      DropSharedGroup();
      check(c);
    });
  }

  // Must stay the first member: the paths below are initialized from it in declaration order.
  tomo::testing::TempDir tmp_;
  const std::string shared_ = tmp_ / "inst";
  const std::string other_ = tmp_ / "elsewhere";
  const std::string own_ = tmp_ / "own";
};

TEST_F(PrivilegeTest, StartGivesUpTheGroupButKeepsItToRaise) {
  EXPECT_EQ(Run([&](StationChecks& c) {
              const Ids ids = GroupIds();
              c.Expect(HoldsSharedGroup() && SharedGroup() == kShared, "the group was not noted");
              c.Expect(ids.real == kUserGroup && ids.effective == kUserGroup,
                       "the effective group is still the shared one");
              c.Expect(ids.saved == kShared, "the saved group is lost");
              c.Expect(!Opens(shared_ + "/TOMOSEC.DAT"), "the file opened without the scope");
            }),
            "");
}

TEST_F(PrivilegeTest, TheScopeOpensSharedFilesAndTheDescriptorKeepsItsAccess) {
  EXPECT_EQ(Run([&](StationChecks& c) {
              c.Expect(SetSharedDirectory(shared_), "the shared directory was refused");
              // Declared outside the scope so that the descriptor outlives the raised group.
              std::unique_ptr<File> f;
              {
                SharedFileAccess group(shared_ + "/TOMOSEC.DAT");
                c.Expect(group.raised(), "the scope did not raise the group");
                {
                  SharedFileAccess inner(shared_ + "/TOMOSEC.IX");  // nested: still held after
                }
                c.Expect(GroupIds().effective == kShared, "a nested scope dropped the group");
                c.Expect(Files().Open(shared_ + "/TOMOSEC.DAT", OpenMode::kReadWrite, &f) ==
                             DosError::kNone,
                         "the scope did not open the file");
              }
              c.Expect(GroupIds().effective == kUserGroup, "the group stayed after the scope");
              // Permissions are checked at the open, not at later reads and writes. The file held
              // "secret", so reading back "SECRET" shows that the write went through too.
              char b[6] = {};
              c.Expect(f && f->WriteAt(0, "SECRET", 6).ok() && f->ReadAt(0, b, 6).ok() &&
                           std::string(b, 6) == "SECRET",
                       "the descriptor lost its access after the scope");
              c.Expect(!Opens(shared_ + "/TOMOSEC.DAT"), "the file opens without the scope");
            }),
            "");
}

TEST_F(PrivilegeTest, OnlyTheProgramDirectoryOfTheGroupIsShared) {
  EXPECT_EQ(Run([&](StationChecks& c) {
              // A directory of the user's own, as a forged program directory would be.
              c.Expect(!SetSharedDirectory(own_), "a directory of another group was taken");
              c.Expect(!SharedFileAccess(own_ + "/TOMOSEC.DAT").raised(),
                       "the group was raised for the user's own directory");
              c.Expect(SetSharedDirectory(shared_), "the shared directory was refused");
              // This guard is still alive during the open on the next line. The file has the group
              // kShared and mode 0660, so the open would succeed if the guard had raised the
              // group.
              SharedFileAccess elsewhere(other_ + "/BOOKS.DAT");
              c.Expect(!elsewhere.raised() && !Opens(other_ + "/BOOKS.DAT"),
                       "the group opened a file outside the program directory");
            }),
            "");
}

TEST_F(PrivilegeTest, ChildrenHoldNoGroupToTakeBack) {
  EXPECT_EQ(Run([&](StationChecks& c) {
              int fds[2];
              c.Expect(::pipe(fds) == 0, "no pipe");
              const pid_t pid = ::fork();
              if (pid == 0) {
                // A fork copies all three ids, so the saved kShared must have been given up in the
                // child before this point. If it were still held, the setresgid below would
                // succeed and the answer would be 'n'.
                const Ids ids = GroupIds();
                // Trying to take the group back must fail.
                const bool regained = ::setresgid(-1, kShared, -1) == 0;
                const char ok = ids.real == kUserGroup && ids.effective == kUserGroup &&
                                        ids.saved == kUserGroup && !regained
                                    ? 'y'
                                    : 'n';
                (void)!::write(fds[1], &ok, 1);
                ::_exit(0);
              }
              ::close(fds[1]);
              // Starts as 'n' so that a child that dies without answering counts as a failure.
              char ok = 'n';
              (void)!::read(fds[0], &ok, 1);
              ::close(fds[0]);
              ::waitpid(pid, nullptr, 0);
              c.Expect(ok == 'y', "a forked child kept the shared group");
              // Now the parent itself, whose saved group the child's drop cannot change: here that
              // one must go as well.
              DropSharedGroupForGood();
              const Ids ids = GroupIds();
              c.Expect(ids.saved == kUserGroup && ids.effective == kUserGroup,
                       "DropSharedGroupForGood kept the group");
            }),
            "");
}

}  // namespace
}  // namespace tomo::platform
