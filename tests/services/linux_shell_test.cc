// The Linux station's shell: the mountinfo parser and server choice over literal lines, the
// fdinfo lock lines, MAC addresses, the bounded readers, and the shell on this machine
// (answers, the login name, station slots taken in a coordination file).
#include "services/linux_shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system.h"
#include "services/netware.h"
#include "store/isam.h"
#include "tests/support/temp_dir.h"

namespace tomo::services {
namespace {

// ---- mountinfo lines

struct ParseCase {
  // Goes only into the failure message, to tell which line of the table broke.
  const char* name;
  std::string line;
  // When false, the three strings below stay empty and are not compared.
  bool parsed;
  // Expected after unescaping: the line holds backslash 040 where these hold a blank.
  std::string mount_point, fs_type, source;
};

// The type and source are found from the lone "-" and not by a fixed position, because the number
// of optional fields before it varies: none in the cifs line, three in the "/data" line. An escape
// is a backslash with three octal digits, so \134 turns into one backslash, while \04 and \9 are
// too short and stay as written.
TEST(MountInfoTest, ParsesLines) {
  const ParseCase cases[] = {
      {"nfs4",
       "45 28 0:50 / /srv/tomo rw,relatime shared:30 - nfs4 files.lan:/export/tomo "
       "rw,vers=4.2,addr=10.1.1.2",
       true, "/srv/tomo", "nfs4", "files.lan:/export/tomo"},
      {"cifs", "46 28 0:51 / /mnt/bib rw,relatime - cifs //fs1/bib rw,vers=3.1.1", true, "/mnt/bib",
       "cifs", "//fs1/bib"},
      {"local ext4", "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", true, "/", "ext4",
       "/dev/vda"},
      {"several optional fields",
       "60 28 0:52 /sub /data rw master:1 shared:7 propagate_from:2 - nfs h:/d rw", true, "/data",
       "nfs", "h:/d"},
      {"escaped blanks", "61 28 0:53 / /mnt/my\\040share rw - cifs //fs/my\\040share rw", true,
       "/mnt/my share", "cifs", "//fs/my share"},
      {"escaped tab, newline, backslash", "62 28 0:54 / /m\\011a\\012b\\134c rw - tmpfs x rw", true,
       "/m\ta\nb\\c", "tmpfs", "x"},
      {"a backslash that is no escape", "63 28 0:55 / /m\\04 rw - tmpfs x\\9 rw", true, "/m\\04",
       "tmpfs", "x\\9"},
      {"no super options", "64 28 0:56 / /q rw - tmpfs none", true, "/q", "tmpfs", "none"},
      {"no separator", "65 28 0:57 / /q rw tmpfs none rw", false, "", "", ""},
      {"separator without source", "66 28 0:58 / /q rw - tmpfs", false, "", "", ""},
      {"too few fields", "67 28 0:59 / - ext4 /dev/x rw", false, "", "", ""},
      {"empty", "", false, "", "", ""},
      {"a relative mount point", "68 28 0:60 / relative rw - ext4 /dev/y rw", false, "", "", ""},
  };
  for (const ParseCase& c : cases) {
    std::optional<MountEntry> e = ParseMountInfoLine(c.line);
    ASSERT_EQ(e.has_value(), c.parsed) << c.name;
    // A refused line has no entry to look into; the assertion above has already checked that
    // refusal was expected.
    if (!e) continue;
    EXPECT_EQ(e->mount_point, c.mount_point) << c.name;
    EXPECT_EQ(e->fs_type, c.fs_type) << c.name;
    EXPECT_EQ(e->source, c.source) << c.name;
  }
}

// A host with nested mounts: a local root, an NFS export at /srv, a local disk inside it at
// /srv/tomo/local, an SMB share at /mnt/bib, one mounted twice on /mnt/twice, and a share
// whose name has a blank.
const std::vector<std::string> kHostMounts = {
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw",
    "40 28 0:50 / /srv rw - nfs4 files.lan:/export rw,vers=4.2",
    "41 40 254:16 / /srv/tomo/local rw - ext4 /dev/vdb rw",
    "42 28 0:51 / /mnt/bib rw - cifs //fs1/bib rw",
    "43 28 0:52 / /mnt/sm rw - smb3 \\\\fs2\\share rw",
    "44 28 0:53 / /mnt/twice rw - nfs first:/a rw",
    "45 44 0:54 / /mnt/twice rw - nfs second:/b rw",
    "46 28 0:55 / /mnt/my\\040share rw - cifs //fs3/my\\040share rw",
    "47 28 0:56 / /mnt/old rw - nfs oldhost:/vol/tomo rw",
    "48 28 0:57 / /mnt/long rw - nfs " + std::string(40, 'h') + ":/" + std::string(40, 'p') + " rw",
    "garbage that is no mount line",
};

// The deepest mount that holds the path decides, and its type then picks the answer: a network
// type gives the mount's source, any other type here the host name passed in. "/srv/tomo/local/db"
// lies under "/", "/srv" and "/srv/tomo/local"; the last is ext4, so the answer is station7
// although "/srv" is NFS. The smb3 source is written with backslashes and comes back with forward
// slashes.
TEST(MountInfoTest, ServerOfTheMountHoldingThePath) {
  struct Case {
    const char* path;
    // The long NFS source is 40 + 2 + 40 characters; cut to 47, it keeps the host, ":/" and 5
    // characters of the path.
    std::string server;
  } cases[] = {
      {"/home/ann/tomo", "station7"},
      {"/", "station7"},
      {"/srv", "files.lan:/export"},
      {"/srv/tomo", "files.lan:/export"},
      {"/srv/tomo/local", "station7"},
      {"/srv/tomo/local/db", "station7"},
      {"/srv/tomo/locality", "files.lan:/export"},  // a prefix only at a name's end counts
      {"/mnt/bib/net", "//fs1/bib"},
      {"/mnt/bibliography", "station7"},
      {"/mnt/sm/x", "//fs2/share"},
      {"/mnt/twice/x", "second:/b"},  // the later mount lies on top
      {"/mnt/my share/tomo", "//fs3/my share"},
      {"/mnt/my", "station7"},
      {"/mnt/old/tomo", "oldhost:/vol/tomo"},
      {"/mnt/long/x", std::string(40, 'h') + ":/" + std::string(5, 'p')},  // cut to 47
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerNameFor(kHostMounts, c.path, "station7"), c.server) << c.path;
  }
}

// With no usable mount line the host name is the fallback, and an unparsable line counts the same
// as none.
TEST(MountInfoTest, WithoutAnyMountTheHostServes) {
  EXPECT_EQ(ServerNameFor({}, "/srv/tomo", "station7"), "station7");
  EXPECT_EQ(ServerNameFor({"not a line"}, "/srv/tomo", "station7"), "station7");
  // The limit of 47 characters holds for the fallback name too, not just for a mount's source.
  EXPECT_EQ(ServerNameFor({}, "/x", std::string(60, 'n')), std::string(47, 'n'));
}

// "/" holds the path as well, so getting "h:/e" shows that "/srv/" was matched as the deeper
// mount. Adding another slash to it before comparing would look for "/srv//" and miss.
TEST(MountInfoTest, MountPointsWithATrailingSlashStillHold) {
  std::vector<MountEntry> mounts = {{"/", "ext4", "/dev/vda"}, {"/srv/", "nfs", "h:/e"}};
  std::optional<MountEntry> m = MountHolding(mounts, "/srv/tomo");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->source, "h:/e");
  EXPECT_FALSE(MountHolding({{"/srv", "nfs", "h:/e"}}, "/usr"));
  // A relative path lies under no mount, even when its text contains the mount point's name.
  EXPECT_FALSE(MountHolding({{"/srv", "nfs", "h:/e"}}, "relative/srv"));
}

TEST(MacAddressTest, SixBytesOrNothing) {
  struct Case {
    const char* text;
    bool ok;
    std::uint8_t bytes[6];
  } cases[] = {
      {"02:42:ac:11:00:02", true, {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}},
      {"FF:EE:DD:cc:bb:0A", true, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0x0A}},
      {"02:42:ac:11:00", false, {}},
      {"02:42:ac:11:00:0g", false, {}},
      {"02-42-ac-11-00-02", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // Filled with 9 so that a refusal has to clear it: the refused cases expect six zero bytes,
    // and a parser that returned early or stopped halfway would leave other values behind.
    std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ParseMacAddress(c.text, out), c.ok) << c.text;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
  }
}

// Each interface is given as name, type, index and flags. Type 772 marks a loopback, as does flag
// bit 0x8; bit 0x1 means up. So "lo2" is excluded by its type and "lb" by its flags. The flags
// 0x82 lack bit 0x1, which puts the ifb interfaces behind eth0 in spite of their lower indexes.
// The value -1 must be recognised before the bits are tested: with all bits set, it would pass for
// an interface that is both up and a loopback.
TEST(LanInterfaceTest, FirstNonLoopbackInterfaceUpBeforeDown) {
  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    // No value means that no interface qualifies, which differs from choosing one with an empty
    // name.
    std::optional<std::string> chosen;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"only loopback", {{"lo", 772, 1, 0x9}}, std::nullopt},
      {"loopback by type or flag",
       {{"lo", 772, 1, 0x9}, {"lo2", 772, 2, 0x1}, {"lb", 1, 3, 0x9}},
       std::nullopt},
      {"an interface that is up comes first",
       {{"lo", 772, 1, 0x9}, {"ifb0", 1, 2, 0x82}, {"ifb1", 1, 3, 0x82}, {"eth0", 1, 4, 0x1003}},
       "eth0"},
      {"then the lowest index", {{"eth1", 1, 7, 0x1003}, {"eth0", 1, 3, 0x1003}}, "eth0"},
      {"all down: the lowest index", {{"ifb1", 1, 3, 0x82}, {"ifb0", 1, 2, 0x82}}, "ifb0"},
      {"unknown values last", {{"x", -1, -1, -1}, {"dummy0", 1, 9, 0x82}}, "dummy0"},
      {"unknown values still count", {{"x", -1, -1, -1}}, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLanInterface(c.interfaces), c.chosen) << c.name;
}

TEST(BoundedReadTest, ReadsAtMostTheBoundAndNothingOfAMissingFile) {
  tomo::testing::TempDir dir;
  {
    // The inner block closes the stream, so the bytes are in the file before it is read back.
    std::ofstream out(dir / "f", std::ios::binary);
    out << "one\ntwo\nthree\n";
  }
  EXPECT_EQ(ReadBounded(dir / "f", 1000), "one\ntwo\nthree\n");
  // The bound counts bytes, not lines: "one" and its newline take 4, leaving 2 for "tw".
  EXPECT_EQ(ReadBounded(dir / "f", 6), "one\ntw");
  EXPECT_EQ(ReadBounded(dir / "missing", 100), "");
  EXPECT_EQ(ReadBounded(dir.path(), 100), "");  // a directory
  // The final newline ends the third line and does not start an empty fourth one.
  EXPECT_EQ(SplitLines("one\ntwo\nthree\n", 100),
            (std::vector<std::string>{"one", "two", "three"}));
  // Here the bound counts lines, and the rest of the text is dropped.
  EXPECT_EQ(SplitLines("one\ntwo\nthree", 2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(SplitLines("", 5), std::vector<std::string>{});
}

// ---- the shell of this station

std::string LoginNameHere() {
  // The effective user decides, not the real one. A user ID without a passwd entry, as can happen
  // in a container, gives its number as text.
  passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

TEST(LinuxShellTest, AnswersOnThisMachine) {
  tomo::testing::TempDir dir;
  std::unique_ptr<NetWareShell> shell = MakeLinuxShell(dir.path());
  BinderyAccess a = shell->GetBinderyAccessLevel();
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.logged_in);
  EXPECT_TRUE(CheckShellAndLogin(*shell).logged_in);

  std::uint8_t connection = shell->GetConnectionNumber();
  EXPECT_EQ(connection, 0);  // no database open
  ConnectionInfo me = shell->GetConnectionInformation(connection);
  EXPECT_EQ(me.object_name, LoginNameHere());
  // 0 and FFFFFFFFh are the two object IDs that the access check does not count as logged in, so a
  // real user's ID must avoid both.
  EXPECT_NE(me.object_id, 0u);
  EXPECT_NE(me.object_id, 0xFFFFFFFFu);
  EXPECT_EQ(me.object_type, 1);
  EXPECT_GE(me.login_time[1], 1);  // month
  EXPECT_LE(me.login_time[1], 12);
  // Asking for a number other than the station's own finds nobody, so the name is empty.
  EXPECT_EQ(shell->GetConnectionInformation(connection + 1).object_name, "");

  ServerInfo s = shell->GetFileServerInformation();
  EXPECT_FALSE(s.server_name.empty());
  EXPECT_LE(s.server_name.size(), 47u);
  EXPECT_EQ(s.version, 3);
  EXPECT_EQ(s.subversion, 11);
  EXPECT_EQ(s.revision, 0);
  EXPECT_EQ(s.max_connections, 100);
  // The fresh directory has no coordination file, so no slot can be held in it.
  EXPECT_EQ(s.connections_in_use, 0);

  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  WorkstationEnvironment env = shell->GetWorkstationEnvironment();
  // The three environment texts are cut to 9 characters, so a long kernel release shows only its
  // beginning.
  EXPECT_EQ(env.os_name, std::string(u.sysname).substr(0, 9));
  EXPECT_EQ(env.os_version, std::string(u.release).substr(0, 9));
  EXPECT_EQ(env.hardware_type, std::string(u.machine).substr(0, 9));

  EXPECT_EQ(shell->CheckConsolePrivileges(), ::geteuid() == 0);
  EXPECT_TRUE(shell->GetLockMode());
  EXPECT_FALSE(shell->GetCaptureStatus());
  EXPECT_EQ(shell->GetBroadcastMode(), 0);
  EXPECT_FALSE(shell->TtsAvailable());
  EXPECT_GT(shell->FreeMemory(), 0);

  LanDriverInfo lan;
  // A machine may have no interface besides the loopback, so both outcomes are accepted; what is
  // checked is that the text agrees with the result.
  if (shell->GetLanDriverConfiguration(0, &lan)) {
    EXPECT_FALSE(lan.config_text1.empty());
    EXPECT_LE(lan.config_text1.size(), 79u);
    EXPECT_NE(lan.config_text1.substr(0, 3), "lo ");
  } else {
    EXPECT_EQ(lan.config_text1, "");
  }
  // Only board 0 can have an answer. The same variable is passed again, so text left from the
  // first call would show up in the next check.
  EXPECT_FALSE(shell->GetLanDriverConfiguration(1, &lan));
  EXPECT_EQ(lan.config_text1, "");
}

TEST(LinuxShellTest, ALocalDirectoryIsServedByThisHost) {
  tomo::testing::TempDir dir;
  // The kernel lists mount points by their real paths; a symbolic link in the temporary path could
  // otherwise lead to the wrong mount.
  std::string resolved = std::filesystem::canonical(dir.path()).string();
  std::vector<MountEntry> mounts;
  for (const std::string& line :
       SplitLines(ReadBounded("/proc/self/mountinfo", kMaxProcBytes), kMaxProcLines)) {
    if (auto e = ParseMountInfoLine(line)) mounts.push_back(*e);
  }
  std::optional<MountEntry> m = MountHolding(mounts, resolved);
  ASSERT_TRUE(m) << resolved;
  // On such a mount the server name would be the share's source, and the comparison with the host
  // name would not apply.
  if (m->fs_type.starts_with("nfs") || m->fs_type == "cifs" || m->fs_type.starts_with("smb"))
    GTEST_SKIP() << "the temporary directory is on a network mount";
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(MakeLinuxShell(dir.path())->GetFileServerInformation().server_name,
            std::string(u.nodename).substr(0, 47));
}

// An open coordination file holding a lock on one byte, as a station's slot.
class SlotLock {
 public:
  // The lock byte is counted down from the largest 32-bit signed offset: slot 1 is byte
  // 2147483646, slot 9 is byte 2147483638. A lock may lie beyond the end of a file, so the file
  // can stay empty.
  SlotLock(const std::string& path, int slot) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Zeroed as a whole because open file description locks require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 2147483647 - slot;
    fl.l_len = 1;
    // This kind of lock belongs to the open file and not to the process, so it behaves like
    // another program's even though the test itself takes it. The call does not wait: a slot
    // already taken leaves locked_ false.
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~SlotLock() {
    // Closing the only descriptor of this open file gives up the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The store in network mode, with databases opened shared as stations of this program.
class Stations {
 public:
  // The store must be set up before the first Open. The tests declare this object after their
  // directories, so the store shuts down before those are removed.
  Stations() { store::BTInitIsam(1, platform::FreeMemory() - 400000, false); }
  ~Stations() { store::IsamShutdown(); }
  // Creates the database only if its .DAT file is missing, so a name can be closed and opened
  // again. A failed open is recorded but does not stop the test, and the pointer is returned
  // either way.
  store::Fileblock* Open(const std::string& name) {
    if (!std::filesystem::exists(name + ".DAT")) {
      store::KeyDescriptors keys{};
      keys[0] = {10, 1};
      store::FileblockCreate(name, 32, 1, keys);
    }
    store::Fileblock* fb = nullptr;
    store::FileblockOpen(fb, name, false, false, false, true);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
    return fb;
  }
  void Close(store::Fileblock* fb) {
    store::FileblockClose(fb);
    EXPECT_TRUE(store::IsamSucceeded()) << store::IsamError();
  }
};

// The slot the store gave the station opened last.
int LastSlot() {
  // Relies on the store listing its slots in the order they were taken. 0 stands for none, which
  // is unambiguous because slots start at 1.
  const std::vector<store::HeldStationSlot> held = store::HeldStationSlots();
  return held.empty() ? 0 : held.back().slot;
}

// Ties three views together: the slot the store reports, the connection number the shell gives,
// and the locks counted in the directory.
TEST(LinuxShellTest, ConnectionIsTheStationSlotHeld) {
  tomo::testing::TempDir dir;
  std::unique_ptr<NetWareShell> shell = MakeLinuxShell(dir.path());
  Stations stations;
  {
    store::Fileblock* own = stations.Open(dir / "BOOKS");
    const int slot = LastSlot();
    ASSERT_GE(slot, 1);
    ASSERT_LE(slot, 100);
    EXPECT_EQ(shell->GetConnectionNumber(), slot);
    EXPECT_EQ(shell->GetConnectionInformation(static_cast<std::uint8_t>(slot)).object_name,
              LoginNameHere());
    EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 1);
    {
      // Two stations of other programs: one on the same database, one on another (lower case
      // name). Their slots are not this program's.
      SlotLock other(dir / "BOOKS.DIA", slot == 9 ? 10 : 9);
      // The alternatives keep the numbers apart from the station's own: with slot 9 the others
      // take 10 and 1, with slot 1 they take 9 and 2, otherwise 9 and 1.
      SlotLock third(dir / "papers.dia", slot == 1 ? 2 : 1);
      ASSERT_TRUE(other.locked() && third.locked());
      // The count covers every station in the directory, whereas the connection number below
      // remains this program's own.
      EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 3);
      EXPECT_EQ(shell->GetConnectionNumber(), slot);
    }
    // The two locks ended with the block above, leaving just this station.
    EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 1);
    stations.Close(own);
  }
  EXPECT_EQ(shell->GetConnectionNumber(), 0);
  EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 0);
}

// A slot in a database outside the installation serves as the connection number only until one
// inside it is open, and it is never counted among the connections in use.
TEST(LinuxShellTest, TheInstallationsDatabasesComeFirst) {
  tomo::testing::TempDir install, private_dir;
  std::unique_ptr<NetWareShell> shell = MakeLinuxShell(install.path());
  Stations stations;
  stations.Open(private_dir / "MINE");
  const int mine = LastSlot();
  EXPECT_EQ(shell->GetConnectionNumber(), mine);  // only a private database is open
  EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 0);
  // The installation's database, opened later, under a slot other than the private one's.
  store::Fileblock* books = stations.Open(install / "BOOKS");
  // Slots are numbered per database, so both may get the same number, and the check below could
  // not tell which one was reported. Reopening tries for a different one, at most 50 times.
  for (int tries = 0; LastSlot() == mine && tries < 50; ++tries) {
    stations.Close(books);
    books = stations.Open(install / "BOOKS");
  }
  ASSERT_NE(LastSlot(), mine);
  EXPECT_EQ(shell->GetConnectionNumber(), LastSlot());
  EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 1);
}

TEST(LinuxShellTest, ConnectionsInUseStopAtTheMaximum) {
  tomo::testing::TempDir dir;
  // Held by pointer because a growing vector would copy the locks and destroy the old ones,
  // closing their descriptors.
  std::vector<std::unique_ptr<SlotLock>> locks;
  for (int db = 0; db < 2; ++db) {
    // Two databases with 60 slots each give 120 held locks, reported as 100. The same number in
    // two files counts twice; counting distinct numbers would give 60.
    for (int s = 1; s <= 60; ++s) {
      locks.push_back(std::make_unique<SlotLock>(dir / ("DB" + std::to_string(db) + ".DIA"), s));
      ASSERT_TRUE(locks.back()->locked());
    }
  }
  EXPECT_EQ(MakeLinuxShell(dir.path())->GetFileServerInformation().connections_in_use, 100);
}

// Neither a directory that does not exist nor an empty path may stop the shell from answering: the
// user and server are still named, and the counts are 0.
TEST(LinuxShellTest, AMissingDirectoryStillAnswers) {
  std::unique_ptr<NetWareShell> shell = MakeLinuxShell("/nonexistent/tomo/dir");
  EXPECT_TRUE(shell->GetBinderyAccessLevel().logged_in);
  EXPECT_EQ(shell->GetConnectionNumber(), 0);
  EXPECT_EQ(shell->GetFileServerInformation().connections_in_use, 0);
  EXPECT_FALSE(shell->GetFileServerInformation().server_name.empty());
  std::unique_ptr<NetWareShell> here = MakeLinuxShell("");
  EXPECT_EQ(here->GetConnectionInformation(here->GetConnectionNumber()).object_name,
            LoginNameHere());
}

}  // namespace
}  // namespace tomo::services
