/*
 * Exercises the security database on real files in a temporary directory, from the open or
 * creation through finding, inserting, rewriting and erasing users to the question who may change
 * it. Most database tests seed records first, which starts and stops a store of its own, and then
 * start the store again for the calls under test. Tests that read the slots back with ReadSlots or
 * LiveSlots end their own store in an inner block before that. Failures come from a fault file
 * system armed for TOMOSEC.DAT, and ownership rules run on identities with fixed answers.
 */
#include "admin/security_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/admin/admin_support.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::admin {
namespace {

using testing::FixedIdentity;
using testing::LiveSlots;
using testing::ReadSlots;
using testing::Seed;
using testing::StoreStarted;
using tomo::testing::TempDir;

// The argument is put in capitals and joined to TOMOSEC with one slash: "f:/public" gains the
// slash, "/srv/tomo/" already ends in one and gets no second. No argument gives the bare name,
// which is relative to the current directory.
TEST(SecurityDbName, DirectoryArgument) {
  EXPECT_EQ(SecurityDbName(std::nullopt), "TOMOSEC");
  EXPECT_EQ(SecurityDbName(std::string("f:/public")), "F:/PUBLIC/TOMOSEC");
  EXPECT_EQ(SecurityDbName(std::string("/srv/tomo/")), "/SRV/TOMO/TOMOSEC");
  EXPECT_EQ(SecurityDbName(std::string("")), "/TOMOSEC");
  // Only ASCII letters change: other bytes of a path are kept as they are.
  EXPECT_EQ(SecurityDbName(std::string("/d\xC3\xA4t")), "/D\xC3\xA4T/TOMOSEC");
}

// Each test has a directory of its own, so none sees the database of another. The name carries no
// extension; the store's files are this name with .DAT and .IX.
class SecurityDbTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir_ / "TOMOSEC"; }
  TempDir dir_;
};

TEST_F(SecurityDbTest, FreshDatabaseHoldsOnlyTheHeaderSlot) {
  {
    StoreStarted started;
    LockRetry retry;
    store::Fileblock* file = nullptr;
    ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kCreated);
    // The count includes slot 0, so 1 means that there is no user record; two seeded users would
    // give 3.
    EXPECT_EQ(store::RecordSlots(file), 1);
    EXPECT_EQ(FindSecurityRecord(file, "ANN"), std::nullopt);
    EXPECT_EQ(FindSecurityRecord(file, ""), std::nullopt);
    store::FileblockClose(file);
    // The second open must find the files the first one made, hence kOpened and no longer
    // kCreated.
    ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
    store::FileblockClose(file);
  }
  // Without access for others: the file holds the packed passwords.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* file : {"TOMOSEC.DAT", "TOMOSEC.IX"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / file).c_str(), &st), 0) << file;
    // The umask can only be read by setting it, which is why it was set to 0 and put back above.
    // With a umask of 022 the expected mode is 0640.
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask) << file;
  }
}

// A TOMOSEC.DAT of other records (here: made as a bibliographic database) is refused at the open
// with 10010: reading its 1403-byte slots into 76-byte user records would overrun them.
TEST_F(SecurityDbTest, ADataFileOfAnotherRecordLengthIsRefusedAtTheOpen) {
  StoreStarted started;
  store::KeyDescriptors keys{};
  keys[0] = {12, 0};
  store::FileblockCreate(Name(), 1403, 1, keys);
  ASSERT_TRUE(store::IsamSucceeded());
  store::Fileblock* file = nullptr;
  store::FileblockOpen(file, Name(), false, false, false, true);
  std::vector<std::uint8_t> record(1403, 0x41);
  std::fill_n(record.begin(), 4, 0);
  store::FileblockLock(file);
  store::RecNo n = 0;
  store::RecordInsert(file, n, record.data());
  store::FileblockUnlock(file);
  store::FileblockClose(file);
  ASSERT_TRUE(store::IsamSucceeded());
  LockRetry retry;
  // The existing file counts as a failed open and not as a missing database, so no new one is made
  // over it. No fileblock is handed out, so the caller has nothing to close.
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpenFailed);
  EXPECT_EQ(store::IsamError(), 10010);
  EXPECT_EQ(file, nullptr);
}

// Administrators starting on a directory without a security database at the same moment:
// exactly one makes it, the others open the one it made.
TEST_F(SecurityDbTest, OfStationsMakingTheSecurityDatabaseAtOnceOneMakesItAndTheOthersOpenIt) {
  constexpr int kStations = 4;
  for (int round = 0; round < 8; ++round) {
    // A new directory for each round, so that every round starts without a database and the race
    // to create it is run again.
    const std::string name = dir_ / ("R" + std::to_string(round) + "/TOMOSEC");
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStations; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The child must close its own copy of the write end. While any copy is open the read
        // below does not see the end of the pipe, and the child would wait for itself forever.
        close(go[1]);
        // The store is started after the fork, so each child is a station with its own store state
        // and inherits none from the parent.
        store::BTInitIsam(1, platform::FreeMemory() - 30000, false);
        char c = 0;
        (void)!read(go[0], &c, 1);  // all start when the pipe is closed
        LockRetry retry;
        store::Fileblock* file = nullptr;
        const SecurityOpen opened = OpenSecurityDb(name, retry, file);
        // The exit code carries the result to the parent: 0 created, 1 opened, 2 anything else.
        // _exit skips the exit handlers and stream buffers copied from the test program, which
        // would otherwise run or be written a second time.
        _exit(opened == SecurityOpen::kCreated ? 0 : opened == SecurityOpen::kOpened ? 1 : 2);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    int made = 0, opened = 0;
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      // A child that ended with 2 adds to neither sum, so a failed open shows up as a wrong count
      // below: of 4 stations, 1 must have made the database and 3 opened it.
      made += WEXITSTATUS(status) == 0;
      opened += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(made, 1) << "round " << round;
    EXPECT_EQ(opened, kStations - 1) << "round " << round;
  }
}

TEST_F(SecurityDbTest, FindTakesTheLowestLiveRecordOfAName) {
  Seed(Name(),
       {MakeSecurityRecord("BOB", "1", "B1", 1, ""), MakeSecurityRecord("ANN   ", "2", "A1", 2, ""),
        MakeSecurityRecord("ann", "3", "A2", 3, "")});
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  // Slot 2 holds "ANN" with trailing blanks and slot 3 holds "ann". Both match, since case and
  // trailing blanks do not count, and the lower number wins. A leading blank does count, and a
  // mere beginning such as "AN" is no match.
  EXPECT_EQ(FindSecurityRecord(file, "ann"), 2);
  EXPECT_EQ(FindSecurityRecord(file, "Ann  "), 2);
  EXPECT_EQ(FindSecurityRecord(file, "BOB"), 1);
  EXPECT_EQ(FindSecurityRecord(file, " ANN"), std::nullopt);
  EXPECT_EQ(FindSecurityRecord(file, "AN"), std::nullopt);
  ASSERT_EQ(EraseSecurityRecord(file, 2, retry), 0);
  EXPECT_EQ(FindSecurityRecord(file, "ANN"), 3);  // erased slots are never matched
  store::FileblockClose(file);
}

// Emptied slots are reused last in, first out. After erasing 2 and then 3, E gets slot 3 and F
// gets slot 2; with none left, G is appended as slot 5 behind the four seeded records.
TEST_F(SecurityDbTest, NewUserTakesTheMostRecentlyEmptiedSlot) {
  Seed(Name(), {MakeSecurityRecord("A", "", "", 1, ""), MakeSecurityRecord("B", "", "", 1, ""),
                MakeSecurityRecord("C", "", "", 1, ""), MakeSecurityRecord("D", "", "", 1, "")});
  {
    StoreStarted started;
    LockRetry retry;
    store::Fileblock* file = nullptr;
    ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
    ASSERT_EQ(EraseSecurityRecord(file, 2, retry), 0);
    ASSERT_EQ(EraseSecurityRecord(file, 3, retry), 0);
    // Erasing an empty slot reports success but must not enter it among the empty slots again, or
    // slot 3 would be given to both E and F.
    ASSERT_EQ(EraseSecurityRecord(file, 3, retry), 0);  // already empty: left alone
    store::RecNo n = 0;
    ASSERT_EQ(InsertSecurityRecord(file, MakeSecurityRecord("E", "", "", 1, ""), retry, &n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(InsertSecurityRecord(file, MakeSecurityRecord("F", "", "", 1, ""), retry, &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(InsertSecurityRecord(file, MakeSecurityRecord("G", "", "", 1, ""), retry, &n), 0);
    EXPECT_EQ(n, 5);  // no empty slot left: the file grows
    store::FileblockClose(file);
  }
  const auto slots = ReadSlots(Name());
  ASSERT_EQ(slots.size(), 5u);
  // The expected names in slot order 1 to 5: F sits in slot 2 and E in slot 3 because E was
  // inserted first and took the slot emptied last.
  const char* names[] = {"A", "F", "E", "D", "G"};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_TRUE(slots[i].record.IsLive());
    EXPECT_EQ(ComparisonForm(slots[i].record.UserName), names[i]);
  }
}

TEST_F(SecurityDbTest, RewriteChangesOneRecordInPlace) {
  Seed(Name(),
       {MakeSecurityRecord("A", "x", "AA", 1, ""), MakeSecurityRecord("B", "y", "", 2, "")});
  {
    StoreStarted started;
    LockRetry retry;
    store::Fileblock* file = nullptr;
    ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
    ASSERT_EQ(RewriteSecurityRecord(file, 2, MakeSecurityRecord("BEA", "z", "BB", 4, "/b"), retry),
              0);
    store::FileblockClose(file);
  }
  const auto live = LiveSlots(Name());
  ASSERT_EQ(live.size(), 2u);
  // Whole records are compared byte for byte, so a write that strays into the neighbouring slot is
  // noticed as well as a wrong field in the rewritten one.
  EXPECT_EQ(live[0].record.ToBytes(), MakeSecurityRecord("A", "x", "AA", 1, "").ToBytes());
  EXPECT_EQ(live[1].record.ToBytes(), MakeSecurityRecord("BEA", "z", "BB", 4, "/b").ToBytes());
}

TEST_F(SecurityDbTest, RewriteOfASlotErasedMeanwhileIsRefused) {
  Seed(Name(), {MakeSecurityRecord("A", "", "", 1, ""), MakeSecurityRecord("B", "", "", 1, "")});
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  ASSERT_EQ(EraseSecurityRecord(file, 1, retry), 0);  // as by another station
  // The rewrite has to look at the slot as it is now, not as the caller last saw it. Writing a
  // live record here would bring back an erased user and break the chain of empty slots.
  EXPECT_EQ(RewriteSecurityRecord(file, 1, MakeSecurityRecord("A2", "", "", 1, ""), retry),
            kSlotNotLive);
  SecurityRecord r;
  ASSERT_TRUE(ReadSecurityRecord(file, 1, &r));
  EXPECT_FALSE(r.IsLive());
  // The erased chain is intact: the next user takes the slot and the file does not grow.
  store::RecNo n = 0;
  ASSERT_EQ(InsertSecurityRecord(file, MakeSecurityRecord("C", "", "", 1, ""), retry, &n), 0);
  EXPECT_EQ(n, 1);
  // Slot 0 and the two seeded slots: C went into slot 1, so nothing was appended.
  EXPECT_EQ(store::RecordSlots(file), 3);
  store::FileblockClose(file);
}

TEST_F(SecurityDbTest, OwnDefaultsChangeOnlyPasswordAndExportDirOfTheSameUser) {
  Seed(Name(), {MakeSecurityRecord("ANNA", "old", "ANN", 4, "/home/anna"),
                MakeSecurityRecord("BEN", "pw", "BEN", 2, "")});
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  // While ANNA's dialog runs, the administrator lowers her level and gives her a new stamp.
  ASSERT_EQ(RewriteSecurityRecord(file, 1,
                                  MakeSecurityRecord("ANNA", "old", "AN2", 1, "/home/anna"), retry),
            0);
  // The name is matched without regard to case, and std::nullopt leaves a field as it is; here
  // only the password is given.
  ASSERT_EQ(UpdateOwnDefaults(file, 1, "anna", std::string("new"), std::nullopt, retry), 0);
  SecurityRecord r;
  ASSERT_TRUE(ReadSecurityRecord(file, 1, &r));
  // Level 1 and stamp AN2 are the administrator's values. Writing back the record as it was when
  // the dialog opened would restore level 4 and stamp ANN.
  EXPECT_EQ(r.ToBytes(), MakeSecurityRecord("ANNA", "new", "AN2", 1, "/home/anna").ToBytes());
  ASSERT_EQ(UpdateOwnDefaults(file, 1, "ANNA", std::nullopt, std::string("/EXPORTS/"), retry), 0);
  ASSERT_TRUE(ReadSecurityRecord(file, 1, &r));
  EXPECT_EQ(r.ToBytes(), MakeSecurityRecord("ANNA", "new", "AN2", 1, "/EXPORTS/").ToBytes());

  // The slot erased and given to another user meanwhile: nothing is written into it.
  ASSERT_EQ(EraseSecurityRecord(file, 1, retry), 0);
  EXPECT_EQ(UpdateOwnDefaults(file, 1, "ANNA", std::string("x"), std::nullopt, retry),
            kSlotNotLive);
  store::RecNo n = 0;
  ASSERT_EQ(InsertSecurityRecord(file, MakeSecurityRecord("CARL", "c", "CAR", 3, ""), retry, &n),
            0);
  ASSERT_EQ(n, 1);
  // The slot is live again but belongs to CARL, so a check for a live record alone would let
  // ANNA's password and directory into his record. The name check gives kNotThisUser instead.
  EXPECT_EQ(UpdateOwnDefaults(file, 1, "ANNA", std::string("x"), std::string("/A/"), retry),
            kNotThisUser);
  ASSERT_TRUE(ReadSecurityRecord(file, 1, &r));
  EXPECT_EQ(r.ToBytes(), MakeSecurityRecord("CARL", "c", "CAR", 3, "").ToBytes());
  store::FileblockClose(file);
}

// A null fileblock is an accepted argument: the writes report a nonzero error and the search finds
// no one, so a caller whose open failed gets an error back.
TEST_F(SecurityDbTest, WritesWithoutAnOpenFileFail) {
  StoreStarted started;
  LockRetry retry;
  store::RecNo n = 0;
  EXPECT_NE(InsertSecurityRecord(nullptr, MakeSecurityRecord("A", "", "", 1, ""), retry, &n), 0);
  EXPECT_NE(RewriteSecurityRecord(nullptr, 1, MakeSecurityRecord("A", "", "", 1, ""), retry), 0);
  EXPECT_NE(EraseSecurityRecord(nullptr, 1, retry), 0);
  EXPECT_EQ(FindSecurityRecord(nullptr, "A"), std::nullopt);
}

TEST_F(SecurityDbTest, FailedWriteIsReported) {
  Seed(Name(), {MakeSecurityRecord("A", "", "", 1, "")});
  StoreStarted started;
  platform::ScopedFaultFiles faults;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  ASSERT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  // Armed only after the open, which must succeed. The fault is persistent, so it meets both the
  // insert and the rewrite.
  faults.fs().Arm({platform::FileOp::kWrite, 1, true, platform::DosError::kGeneralFailure, false,
                   "TOMOSEC.DAT"});
  store::RecNo n = 0;
  EXPECT_NE(InsertSecurityRecord(file, MakeSecurityRecord("B", "", "", 1, ""), retry, &n), 0);
  EXPECT_NE(RewriteSecurityRecord(file, 1, MakeSecurityRecord("C", "", "", 1, ""), retry), 0);
  // Disarmed before the close, so that whatever the close still writes does not meet the fault.
  faults.fs().Disarm();
  store::FileblockClose(file);
}

// Both files exist but hold no database. The result must be kOpenFailed, since treating them as
// missing would lead to a new database in place of files that might still be repaired.
TEST_F(SecurityDbTest, DamagedDataFileIsAnOpenError) {
  std::ofstream(dir_ / "TOMOSEC.DAT", std::ios::binary) << "not a data file";
  std::ofstream(dir_ / "TOMOSEC.IX", std::ios::binary) << "nor an index";
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpenFailed);
  EXPECT_EQ(file, nullptr);
}

TEST_F(SecurityDbTest, CreateInAMissingDirectoryFails) {
  StoreStarted started;
  LockRetry retry;
  store::Fileblock* file = nullptr;
  // With no file there the open turns to creating one, and that step fails because missing
  // directories are not made; hence kCreateFailed and not kOpenFailed.
  EXPECT_EQ(OpenSecurityDb(dir_ / "no/such/TOMOSEC", retry, file), SecurityOpen::kCreateFailed);
  EXPECT_EQ(file, nullptr);
}

// Drive-not-ready is of the retry class, like a lock conflict: opens that fail with it show the
// lock-retry rule at work.
class LockRetryTest : public SecurityDbTest {
 protected:
  // Seeding runs before any fault is armed, and its store is shut down again before started_
  // starts the one the test uses.
  void SetUp() override {
    Seed(Name(), {MakeSecurityRecord("A", "", "", 1, "")});
    started_.emplace();
  }
  // With persistent false one open of TOMOSEC.DAT fails and the next gets through; with true each
  // one fails until Disarm.
  void FailOpens(bool persistent) {
    faults_.fs().Arm({platform::FileOp::kOpen, 1, persistent, platform::DosError::kDriveNotReady,
                      false, "TOMOSEC.DAT"});
  }
  // Declared before started_, and so destroyed after it: the store shuts down while the fault file
  // system is still in place.
  platform::ScopedFaultFiles faults_;
  std::optional<StoreStarted> started_;  // after the seeding, which starts its own
};

TEST_F(LockRetryTest, ConflictThatEndsIsRetriedWithoutAsking) {
  int asked = 0;
  // The comma expression counts the question and answers no, so an unexpected question would also
  // end the open with kLocked.
  LockRetry retry([&] { return ++asked, false; });
  FailOpens(false);
  store::Fileblock* file = nullptr;
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(faults_.fs().Injected(), 1u);
  store::FileblockClose(file);
}

TEST_F(LockRetryTest, TwentySilentRetriesThenTheQuestion) {
  int asked = 0;
  LockRetry retry([&] { return ++asked < 2; });  // yes once, then no
  FailOpens(true);
  store::Fileblock* file = nullptr;
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kLocked);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(asked, 2);
  // One attempt and 20 silent retries make 21 failed opens before the first question. The yes
  // starts another 21, and the no after them ends it: 42 in all.
  EXPECT_EQ(faults_.fs().Injected(), 2u * (1 + LockRetry::kSilentRetries));
}

TEST_F(LockRetryTest, WithoutQuestionGivesUpAfterTheSilentRetries) {
  LockRetry retry;
  FailOpens(true);
  store::Fileblock* file = nullptr;
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kLocked);
  // A LockRetry without a question acts as if the answer were no: 1 + 20 = 21 failed opens, then
  // kLocked.
  EXPECT_EQ(faults_.fs().Injected(), 1u + LockRetry::kSilentRetries);
  // The count starts again: a later conflict has its twenty silent retries too.
  faults_.fs().Disarm();
  FailOpens(false);
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpened);
  store::FileblockClose(file);
}

// Too many open files is not of the retry class, so the first failure is final and gives
// kOpenFailed instead of kLocked. The question would say yes twice, so a wrong retry would show in
// both counters.
TEST_F(LockRetryTest, OtherErrorsAreNotRetried) {
  int asked = 0;
  LockRetry retry([&] { return ++asked < 3; });
  faults_.fs().Arm({platform::FileOp::kOpen, 1, true, platform::DosError::kTooManyOpenFiles, false,
                    "TOMOSEC.DAT"});
  store::Fileblock* file = nullptr;
  EXPECT_EQ(OpenSecurityDb(Name(), retry, file), SecurityOpen::kOpenFailed) << store::IsamError();
  EXPECT_EQ(faults_.fs().Injected(), 1u);
  EXPECT_EQ(asked, 0);
}

TEST(SecurityDbOwner, OnlyTheOwnerOrRootMayChange) {
  // User 0 is root, who may change the database even when the owner cannot be told; for anyone
  // else an unknown owner means a refusal.
  const struct {
    std::uint32_t me;
    std::optional<std::uint32_t> owner;
    bool may;
  } cases[] = {{1000, 1000, true},
               {1001, 1000, false},
               {0, 1000, true},
               {1001, std::nullopt, false},
               {0, std::nullopt, true}};
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(MayChangeSecurityDb(FixedIdentity(c.me, c.owner), "/x/TOMOSEC", &refusal), c.may)
        << c.me;
    // The refusal text is filled exactly when the answer is no, so a caller can show it as it
    // stands.
    EXPECT_EQ(refusal.empty(), c.may) << c.me;
  }
  std::string refusal;
  MayChangeSecurityDb(FixedIdentity(1001, 1000), "/x/TOMOSEC", &refusal);
  EXPECT_EQ(refusal,
            "Only ann, the owner of TOMOSEC.DAT, or root may change this security database.");
  // FixedIdentity has a name for uid 1000 alone, so the message falls back to the number for owner
  // 1002.
  MayChangeSecurityDb(FixedIdentity(1001, 1002), "/x/TOMOSEC", &refusal);
  EXPECT_NE(refusal.find("uid 1002"), std::string::npos) << refusal;
  // Owned by root: root is named once.
  Identity rootOwned = FixedIdentity(1001, 0);
  rootOwned.user_name = [](std::uint32_t uid) { return uid == 0 ? std::string("root") : ""; };
  MayChangeSecurityDb(rootOwned, "/x/TOMOSEC", &refusal);
  EXPECT_EQ(refusal, "Only root, the owner of TOMOSEC.DAT, may change this security database.");
}

// tomotool, the administrators' tool, also lets the members of the group of a security
// database shared through a group change it; tomoadm stays the owner's.
TEST(SecurityDbOwner, MembersOfTheGroupAdministerASharedDatabase) {
  const struct {
    unsigned mode;
    bool member;
    bool may;
  } cases[] = {
      {0660, true, true},    // shared through the group, a member
      {0660, false, false},  // not a member
      {0664, true, false},   // others may read it: not a database guarded by its group
      {0666, true, false},
  };
  for (const auto& c : cases) {
    // The user 1001 is neither root nor the owner 1000, so a permission here can come from the
    // group alone.
    Identity id = FixedIdentity(1001, 1000);
    // The file belongs to group 50 with the mode of the case. In 0664 the last digit lets others
    // read, which rules the group out even for a member.
    id.file_access = [&](const std::string&) {
      return std::optional<platform::FileAccess>({c.mode, 50});
    };
    id.in_group = [&](std::uint32_t gid) { return c.member && gid == 50; };
    std::string refusal;
    EXPECT_EQ(MayAdministerSecurityDb(id, "/x/TOMOSEC", &refusal), c.may) << std::oct << c.mode;
    EXPECT_EQ(refusal.empty(), c.may) << std::oct << c.mode;
    // The same identity is refused by the owner's rule in each case, also where the group rule
    // lets it through. The refusal pointer may be null when the text is not wanted.
    EXPECT_FALSE(MayChangeSecurityDb(id, "/x/TOMOSEC", nullptr)) << std::oct << c.mode;
  }
}

TEST_F(SecurityDbTest, NewDatabaseBelongsToItsMaker) {
  // Seeding no records still creates the files, which is all this test needs.
  Seed(Name(), {});
  Identity me = SystemIdentity();
  EXPECT_TRUE(MayChangeSecurityDb(me, Name(), nullptr));
  EXPECT_EQ(me.file_owner(Name() + ".DAT"), static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(me.file_owner(dir_ / "NONE.DAT"), std::nullopt);
  // The same files seen by some other, unprivileged user.
  Identity other = me;
  // Only the current user is replaced; owner and names still come from the system. The refusal
  // therefore holds even when the tests run as root, since 54321 is neither root nor the maker.
  other.current_user = [] { return 54321u; };
  std::string refusal;
  EXPECT_FALSE(MayChangeSecurityDb(other, Name(), &refusal));
  EXPECT_FALSE(refusal.empty());
}

}  // namespace
}  // namespace tomo::admin
