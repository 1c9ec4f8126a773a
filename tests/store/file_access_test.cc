// The access of the files the store makes for a database: whoever makes them, and whatever
// their umask, new and replaced files keep the database's group and permission bits (those of
// its data file, or of the directory for a new database), so no station is shut out of a
// database another one touched.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store/internal/file_io.h"
#include "tests/store/store_fixture.h"

namespace tomo::store::testing {
namespace {

constexpr gid_t kOtherGroup = 4242;  // a group the files are given; only root may give it

struct Access {
  unsigned mode;
  gid_t group;
};

Access AccessOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<unsigned>(st.st_mode & 07777), st.st_gid};
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class FileAccessTest : public StoreTest {
 protected:
  // The store in network mode, where a shared open makes NAME.DIA.
  void UseNetworkMode() {
    IsamShutdown();
    platform::SetFreeMemoryForTesting(kTestFreeMemory);
    BTInitIsam(1, LeaveForBuffers(kBuffers), false);
    ASSERT_TRUE(IsamSucceeded());
  }
  // BOOKS made, then given mode and (as root) the other group, as an administrator would.
  void MakeBooks(unsigned mode) {
    FileblockCreate(Name(), 40, 1, MakeKeys({{8, 1}}));
    ASSERT_EQ(IsamError(), 0);
    for (const char* ext : {".DAT", ".IX"}) {
      const std::string f = Name() + ext;
      ASSERT_EQ(::chmod(f.c_str(), mode), 0);
      if (Root()) {
        ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
      }
    }
  }
  static bool Root() { return ::geteuid() == 0; }
  gid_t Group() const { return Root() ? kOtherGroup : ::getegid(); }
};

// A missing NAME.DIA made by a station with umask 077 took mode 0600: every other station's
// open then failed as if locked.
TEST_F(FileAccessTest, CoordinationFileTakesTheAccessOfTheDataFile) {
  UseNetworkMode();
  MakeBooks(0664);
  ScopedUmask mask(077);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, Name(), false, false, false, true);
  ASSERT_EQ(IsamError(), 0);
  const Access dia = AccessOf(Name() + ".DIA");
  EXPECT_EQ(dia.mode, 0664u);
  EXPECT_EQ(dia.group, Group());
  FileblockClose(fb);
}

// A reorganisation (tfix) by another user replaced BOOKS.DAT and .IX with that user's umask
// (0664 became 0644) and group.
TEST_F(FileAccessTest, ReorganizedFilesKeepTheAccessOfTheOldDataFile) {
  MakeBooks(0660);
  ScopedUmask mask(022);
  ReorganizeDataFile(
      Name(), 40, 1, MakeKeys({{8, 1}}), 40, [](const void*, int) { return std::string(); },
      [](const void*, void*, std::int32_t) { return true; });
  ASSERT_EQ(IsamError(), 0);
  for (const char* ext : {".DAT", ".IX"}) {
    const Access a = AccessOf(Name() + ext);
    EXPECT_EQ(a.mode, 0660u) << ext;
    EXPECT_EQ(a.group, Group()) << ext;
  }
}

// A new database takes the directory's bits without the execute bits; in a set-group-id
// directory (whose group the kernel gives) the group's bits stand whatever the umask, and
// others get nothing.
TEST_F(FileAccessTest, NewDatabaseTakesTheDirectorysAccess) {
  struct Case {
    unsigned dir_mode;
    mode_t umask;
    unsigned want;
  };
  const Case cases[] = {
      {0755, 022, 0644},   // a private directory as most are
      {0700, 022, 0600},   // the user's own only
      {0775, 077, 0600},   // the umask still speaks in an ordinary directory
      {02770, 077, 0660},  // a shared directory: its group shares what is made in it,
      {02775, 022, 0660},  // and only its group
      {02755, 022, 0640},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = dir_ / ("d" + std::to_string(n++));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    if (Root()) {
      ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    ScopedUmask mask(c.umask);
    FileblockCreate(dir + "/NEW", 40, 1, MakeKeys({{8, 1}}));
    ASSERT_EQ(IsamError(), 0);
    for (const char* ext : {".DAT", ".IX"}) {
      const Access a = AccessOf(dir + "/NEW" + ext);
      EXPECT_EQ(a.mode, c.want) << std::oct << c.dir_mode << ext;
      if (c.dir_mode & S_ISGID) {
        EXPECT_EQ(a.group, Group()) << std::oct << c.dir_mode << ext;
      }
    }
  }
}

// The security database's files never give others anything, not even in an open directory.
TEST_F(FileAccessTest, SecurityDatabaseGivesOthersNothing) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  ScopedUmask mask(0);
  FileblockCreate(Name("TOMOSEC"), 76, 1, MakeKeys({{12, 0}}));
  ASSERT_EQ(IsamError(), 0);
  FileblockCreate(Name("BOOKS"), 76, 1, MakeKeys({{12, 0}}));
  ASSERT_EQ(IsamError(), 0);
  EXPECT_EQ(AccessOf(Name("TOMOSEC") + ".DAT").mode, 0660u);
  EXPECT_EQ(AccessOf(Name("TOMOSEC") + ".IX").mode, 0660u);
  EXPECT_EQ(AccessOf(Name("BOOKS") + ".DAT").mode, 0666u);
}

}  // namespace
}  // namespace tomo::store::testing
