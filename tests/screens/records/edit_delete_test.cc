// Editing and deleting one record: the rights and ownership rules, what filing writes and
// which keys follow, and other stations (child processes) that change or erase the record
// while it is on screen.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "screens/records/record_screens.h"
#include "store/testing.h"
#include "tests/records/meddle.h"
#include "tests/screens/records/screens_support.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/other_station.h"

namespace tomo::records {
namespace {

using testing::FillForm;
using testing::KeyEntries;
using testing::MakeRecord;
namespace key = ui::key;

class EditDeleteTest : public testing::ScreensTest {
 protected:
  // Reads the data file raw. Two equal results show that the file's contents did not change
  // anywhere, not just in the record under test.
  std::string DataBytes() {
    std::ifstream in(db() + ".DAT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(EditDeleteTest, RightsAndOwnershipDecideWhoMayEditAndDelete) {
  // The table fixes the order of the rules. Editing and deleting need level 3 or more and a
  // session that is not read-only, so level 4 read-only is refused even on its own record. Level 3
  // may touch only records with its own stamp, compared without regard to case; a record without a
  // stamp belongs to nobody and is refused. Levels 4 and 5 may touch the records of others.
  const struct {
    const char* name;
    int level;
    bool read_only;
    const char *user, *owner;
    EditOutcome edit;     // kUnchanged: allowed (the form is left at once)
    DeleteOutcome erase;  // kDeclined: allowed (the question is answered No)
    const char *edit_message, *delete_message;
  } cases[] = {
      {"level 2, own record", 2, false, "ADD", "ADD", EditOutcome::kNotAuthorized,
       DeleteOutcome::kNotAuthorized, " Use of this function is not authorized ",
       "Use of this function is not authorized."},
      {"level 1", 1, true, "RDR", "RDR", EditOutcome::kNotAuthorized, DeleteOutcome::kNotAuthorized,
       " Use of this function is not authorized ", "Use of this function is not authorized."},
      {"level 4 read only", 4, true, "MGR", "MGR", EditOutcome::kNotAuthorized,
       DeleteOutcome::kNotAuthorized, " Use of this function is not authorized ",
       "Use of this function is not authorized."},
      {"level 3, another's", 3, false, "EDT", "MGR", EditOutcome::kNotOwner,
       DeleteOutcome::kNotOwner, "Edit access denied. Record created by another user.",
       "Sorry. This record belongs to another user"},
      {"level 3, imported (no stamp)", 3, false, "EDT", "", EditOutcome::kNotOwner,
       DeleteOutcome::kNotOwner, "Edit access denied. Record created by another user.",
       "Sorry. This record belongs to another user"},
      {"level 3, own in other case", 3, false, "EDT", "edt", EditOutcome::kUnchanged,
       DeleteOutcome::kDeclined, "", "Delete this record? "},
      {"level 4, another's", 4, false, "MGR", "EDT", EditOutcome::kUnchanged,
       DeleteOutcome::kDeclined, "", "Delete this record? "},
      {"level 5, another's", 5, false, "ADM", "EDT", EditOutcome::kUnchanged,
       DeleteOutcome::kDeclined, "", "Delete this record? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    const store::RecNo n = Seed({MakeRecord("Smith", "A study", "logic", c.owner)})[0];
    session::Context& ctx = Start(c.level, c.user);
    // Set after Start, because the table varies the read-only state separately from the level.
    ctx.s.ReadOnly = c.read_only;
    const BibRecord before = Read(n);
    std::string edit_screen, delete_screen;
    Look(&edit_screen);
    // One key serves both outcomes, so the loop needs no branch.
    keys().Key(key::kEsc);  // closes the message box, or leaves the form unchanged
    BibRecord shown;
    EXPECT_EQ(EditRecord(ctx, shown, n), c.edit);
    // An empty message marks an allowed edit, for which the outcome alone is checked.
    if (*c.edit_message) {
      EXPECT_NE(edit_screen.find(c.edit_message), std::string::npos);
    }
    Look(&delete_screen);
    // N answers the question when deleting is allowed and closes the message box when it is not.
    keys().Type("N");
    EXPECT_EQ(DeleteRecord(ctx, before, n), c.erase);
    EXPECT_NE(delete_screen.find(c.delete_message), std::string::npos);
    // No key may be left over. If a box or question had failed to appear, its key would still be
    // in the queue.
    EXPECT_EQ(keys().queued(), 0u);
    EXPECT_EQ(Read(n), before);
    EXPECT_EQ(ctx.s.OpenWindows, 0);
  }
}

TEST_F(EditDeleteTest, AnEditLeftUnchangedAsksNothingAndWritesNothing) {
  const store::RecNo n = Seed({MakeRecord("Smith", "A study", "logic")})[0];
  Start(3, "EDT");
  const std::string before = DataBytes();
  std::string form;
  Look(&form);
  keys().Key(key::kTab).Key(key::kEsc);
  BibRecord shown;
  EXPECT_EQ(EditRecord(ctx(), shown, n), EditOutcome::kUnchanged);
  EXPECT_NE(form.find("  Edit  [Record: 1] "), std::string::npos);
  EXPECT_FALSE(Shows("File record"));
  EXPECT_EQ(DataBytes(), before);
  // The caller's record is filled from the file even when nothing is filed.
  EXPECT_EQ(shown.Text(Field::kAuthor1), "Smith");
}

// Fields whose texts end in blanks, moved through and left with Esc: nothing was changed, so
// nothing is asked and the blanks stay.
TEST_F(EditDeleteTest, MovingThroughFieldsWithTrailingBlanksAsksNothingAndWritesNothing) {
  BibRecord r = MakeRecord("Smith  ", "A study ", "logic");
  r.SetText(Field::kAuthor2, "  ");
  r.SetNote(1, "first  ");
  r.SetNote(3, " ");
  const store::RecNo n = Seed({r})[0];
  Start(3, "EDT");
  const std::string before = DataBytes();
  // End places the cursor behind the trailing blanks, where an editor that trims its text would
  // change the field. The keys go from field 1 to 3, on to 4, and back to 3.
  keys().Key(key::kEnd).Key(key::kTab).Key(key::kTab).Key(key::kEnd).Key(key::kTab);
  keys().Key(key::kShiftTab);
  // On through the other fields into the note, whose editor is left with Esc.
  for (int field = 3; field <= 12; ++field) keys().Key(key::kTab);
  std::string in_note;
  Look(&in_note);
  // The first Esc leaves the note editor, the second the form.
  keys().Key(key::kDown).Key(key::kEnd).Key(key::kEsc).Key(key::kEsc);
  BibRecord shown;
  EXPECT_EQ(EditRecord(ctx(), shown, n), EditOutcome::kUnchanged);
  EXPECT_FALSE(Shows("File record"));
  EXPECT_EQ(keys().queued(), 0u);
  EXPECT_EQ(DataBytes(), before);
  EXPECT_EQ(Read(n).Text(Field::kAuthor1), "Smith  ");
  // Proves that the Tabs really ended in the note; otherwise the test could pass without ever
  // opening its editor.
  EXPECT_NE(in_note.find("ESC = Done"), std::string::npos) << in_note;
}

TEST_F(EditDeleteTest, FilingAnEditWritesTheRecordAndOnlyTheKeysThatChanged) {
  // The numbers are form fields: 1 is the author, 3 the title, 12 the keywords. Keys are built in
  // capitals, so SMITH gives the same author key as Smith and the index must stay as it was
  // although the record is rewritten. In the second case the two blanks after the comma are stored
  // as one.
  const struct {
    const char* name;
    std::vector<std::pair<int, std::string>> fields;
    const char* keywords_stored;
    bool keys_unchanged;
  } cases[] = {
      {"author in capitals", {{1, "SMITH"}}, "a,b", true},
      {"keywords with a blank more", {{12, "a,  b"}}, "a, b", true},
      {"new title and keywords", {{3, "Other title"}, {12, "cc dd"}}, "cc dd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDatabase();
    const store::RecNo n = Seed({MakeRecord("Smith", "A study", "a,b")})[0];
    Start(3, "EDT");
    const auto keys_before = AllKeys();
    FillForm(keys(), c.fields);
    keys().Key(key::kEsc).Type("Y");
    BibRecord shown;
    EXPECT_EQ(EditRecord(ctx(), shown, n), EditOutcome::kFiled);
    const BibRecord stored = Read(n);
    // The record handed back must be the one that was stored, with the keywords already tidied,
    // since the caller goes on showing it.
    EXPECT_EQ(stored, shown);
    EXPECT_EQ(stored.Text(Field::kKeywords), c.keywords_stored);
    EXPECT_EQ(stored.OwnerStamp(), (OwnerStampBytes{'E', 'D', 'T'}));
    EXPECT_EQ(stored.Text(Field::kCreated), "05Mar93");
    if (c.keys_unchanged) {
      EXPECT_EQ(AllKeys(), keys_before);
    } else {
      // Index 1 holds authors, 2 titles, 3 keyword words, and 4 author and title together. A new
      // title therefore changes 2 and 4, new keywords change 3, and the old entries must be gone.
      // The author was not touched, so index 1 equals its earlier copy, which is element 0 of
      // AllKeys.
      EXPECT_EQ(Keys(2), (KeyEntries{{"OTHER TITLE", n}}));
      EXPECT_EQ(Keys(3), (KeyEntries{{"CC", n}, {"DD", n}}));
      EXPECT_EQ(Keys(4), (KeyEntries{{MakeAuthorTitleKey(stored), n}}));
      EXPECT_EQ(Keys(1), keys_before[0]);
    }
  }
  ExpectSound();
}

TEST_F(EditDeleteTest, AnEditAnsweredNoLeavesTheRecord) {
  const store::RecNo n = Seed({MakeRecord("Smith", "A study", "logic")})[0];
  Start(4, "MGR");
  const BibRecord before = Read(n);
  FillForm(keys(), {{3, "Changed"}});
  keys().Key(key::kEsc).Type("N");
  BibRecord shown;
  // A refused filing has its own outcome, apart from kUnchanged, where there was nothing to ask
  // about.
  EXPECT_EQ(EditRecord(ctx(), shown, n), EditOutcome::kAbandoned);
  EXPECT_TRUE(
      Flashed(" Abandoning editing information. Original record remains in file.               "));
  EXPECT_EQ(Read(n), before);
}

TEST_F(EditDeleteTest, DeletingErasesExactlyTheRecordAndItsEntries) {
  // Both records carry the words logic and sets. Deleting the first must remove its entries by
  // record number as well as by key, or the second would lose its own.
  const auto numbers = Seed(
      {MakeRecord("Smith", "A study", "logic sets x"), MakeRecord("Jones", "Sets", "sets logic")});
  Start(3, "EDT");
  const BibRecord first = Read(numbers[0]), second = Read(numbers[1]);
  const KeyEntries expected3 = {{"LOGIC", numbers[1]}, {"SETS", numbers[1]}};
  ui::Window& browser = ctx().console().windows().Open(
      ui::WindowSpec::Framed(2, 2, 22, 78, ui::MakeAttr(15, 1), ui::MakeAttr(15, 1)));
  std::string question;
  Look(&question);
  keys().Type("Y");
  EXPECT_EQ(DeleteRecord(ctx(), first, numbers[0], &browser), DeleteOutcome::kDeleted);
  EXPECT_NE(question.find("Delete this record? "), std::string::npos);
  // The message stands in the caller's window after the call returns. It is 15 characters long and
  // starts at index 11 of the row, which is column 12.
  EXPECT_EQ(ctx().console().screen().Line(12).substr(11, 15), "Record Deleted.");
  EXPECT_EQ(store::RecordsInUse(ctx().s.DbFile), 1);
  // The slot can still be read after the erase; only its mark as a live record is gone.
  EXPECT_FALSE(RecordIsLive(Read(numbers[0])));
  EXPECT_EQ(Keys(1), (KeyEntries{{"JONES", numbers[1]}}));
  EXPECT_EQ(Keys(2), (KeyEntries{{"SETS", numbers[1]}}));
  EXPECT_EQ(Keys(3), expected3);
  EXPECT_EQ(Keys(4), (KeyEntries{{MakeAuthorTitleKey(second), numbers[1]}}));

  // The slot is blank now: nothing more to delete.
  ctx().s.UserLevel = 4;
  std::string blank;
  Look(&blank);
  keys().Key(' ');
  // The session now has level 4, so the ownership rule cannot refuse first, whatever stamp the
  // blank slot carries, and the check for a blank record is reached.
  EXPECT_EQ(DeleteRecord(ctx(), Read(numbers[0]), numbers[0]), DeleteOutcome::kAlreadyBlank);
  for (const char* text :
       {"Error.", "Record already blank. Cannot be deleted.", "Press any key to continue."})
    EXPECT_NE(blank.find(text), std::string::npos) << text;
  EXPECT_EQ(ctx().s.OpenWindows, 0);
  ExpectSound();
}

TEST_F(EditDeleteTest, ASlotThatDoesNotExistIsNeitherEditedNorDeleted) {
  Seed({MakeRecord("Smith", "A study")});
  Start(4, "MGR");
  const BibRecord shown = Read(1);
  BibRecord edited;
  // No keys are queued: a slot that is not live is turned away before a form or message waits for
  // one.
  for (store::RecNo n : {0, 2, 99}) EXPECT_EQ(EditRecord(ctx(), edited, n), EditOutcome::kNotLive);
  // Slot 0 is the store's header: nothing to delete there.
  std::string message;
  Look(&message);
  keys().Key(' ');
  EXPECT_EQ(DeleteRecord(ctx(), shown, 0), DeleteOutcome::kAlreadyBlank);
  EXPECT_NE(message.find("Record already blank. Cannot be deleted."), std::string::npos);
  // A number beyond the last slot (a stale list): the record shown is no longer there.
  for (store::RecNo n : {2, 99}) {
    SCOPED_TRACE(n);
    // Unlike slot 0, a number past the end still gets the question. Only after the Y does the
    // delete find that the record is gone, so the look is queued between the answer and the key
    // that closes the message.
    keys().Type("Y");
    Look(&message);
    keys().Key(' ');
    EXPECT_EQ(DeleteRecord(ctx(), shown, n), DeleteOutcome::kChangedByOther);
    EXPECT_NE(message.find("Record was modified by another user. No deletion made."),
              std::string::npos);
  }
  EXPECT_EQ(Read(1), shown);
  EXPECT_EQ(store::RecordsInUse(ctx().s.DbFile), 1);
}

TEST_F(EditDeleteTest, AStoreFailureWhileFilingIsFatal) {
  const store::RecNo n = Seed({MakeRecord("Smith", "A study")})[0];
  platform::ScopedFaultFiles faults;  // the database is opened through it
  Start(4, "MGR");
  platform::Fault broken;
  broken.op = platform::FileOp::kWrite;
  broken.persistent = true;
  broken.error = platform::DosError::kAccessDenied;
  broken.path_filter = ".DAT";
  // Armed only after Start, so that the database opens normally. The fault is persistent and bound
  // to the data file, so trying the write again cannot succeed either.
  faults.fs().Arm(broken);
  FillForm(keys(), {{3, "Changed"}});
  keys().Key(key::kEsc).Type("Y");
  BibRecord shown;
  EXPECT_THROW(EditRecord(ctx(), shown, n), session::FatalExit);
  EXPECT_NE(run().out.str().find("Editing record"), std::string::npos);
  // The fault is lifted before Stop, so that closing the database is not hit by it too.
  faults.fs().Disarm();
  Stop();
}

// ---- other stations -----------------------------------------------------------------------------

using testing::Meddle;

// Supplies the title for the case-only change. It differs from the seeded "A study" in capitals
// alone.
bool DoMeddle(store::Fileblock* fb, Meddle m) {
  return testing::DoMeddle(fb, m, "A STUDY");
}

TEST_F(EditDeleteTest, ALockHeldElsewhereIsAskedAboutAndDecliningChangesNothing) {
  Seed({MakeRecord("Smith", "A study", "logic", "EDT")});
  // Cuts the waiting for a lock short while the test runs; the scale is put back to 100 at the
  // end.
  store::SetLockWaitScaleForTesting(1);
  // Builds a child process that takes the lock when RunWork is called and holds it until Finish.
  // Starting the child and taking the lock are separate steps, so the test can choose the moment.
  auto lock_holder = [this] {
    return std::make_unique<tomo::testing::OtherStation>(
        db(),
        [](store::Fileblock* fb) {
          store::FileblockLock(fb);
          return store::IsamSucceeded();
        },
        testing::kPlentyOfMemory);
  };
  // Deleting: "Try again?" answered No deletes nothing.
  {
    auto other = lock_holder();
    Start(3, "EDT");
    const BibRecord before = Read(1);
    std::string asked;
    run().display.Then([&] { other->RunWork(); });  // the lock is taken during the question
    keys().Type("Y");
    Look(&asked);
    // This N declines the retry. The Y before it had already agreed to the deletion.
    keys().Type("N");
    EXPECT_EQ(DeleteRecord(ctx(), before, 1), DeleteOutcome::kNotLocked);
    EXPECT_NE(asked.find("Try again?"), std::string::npos);
    EXPECT_EQ(Read(1), before);
    Stop();
    EXPECT_EQ(other->Finish(), 0);
  }
  // Editing: No keeps the edits in the form; they are filed once the lock is free.
  {
    auto other = lock_holder();
    Start(3, "EDT");
    FillForm(keys(), {{3, "Kept title"}});
    run().display.Then([&] { other->RunWork(); });
    keys().Key(key::kEsc).Type("Y");
    // The lock is released while "Try again?" is on the screen, yet the answer is still No.
    // Control must therefore go back to the form, and only the second Esc and Y file the kept
    // title.
    run().display.Then([&] { EXPECT_EQ(other->Finish(), 0); });
    keys().Type("N").Key(key::kEsc).Type("Y");
    BibRecord shown;
    EXPECT_EQ(EditRecord(ctx(), shown, 1), EditOutcome::kFiled);
    EXPECT_EQ(Read(1).Text(Field::kTitle1), "Kept title");
    EXPECT_EQ(keys().queued(), 0u);
  }
  store::SetLockWaitScaleForTesting(100);
  ExpectSound();
}

TEST_F(EditDeleteTest, AChangeByAnotherStationWhileOnScreenWins) {
  const struct {
    const char* name;
    Meddle meddle;
    bool erase;  // this station deletes, else edits
    const char* message;
  } cases[] = {
      {"edited, then changed there", Meddle::kChangeTitle, false,
       "Record modified by another user.  Edits discarded."},
      {"edited, changed in case only", Meddle::kChangeCaseOnly, false,
       "Record modified by another user.  Edits discarded."},
      {"edited, then erased there", Meddle::kErase, false, "Record deleted by another user."},
      {"deleting, changed there", Meddle::kChangeTitle, true,
       "Record was modified by another user. No deletion made."},
      {"deleting, erased there", Meddle::kErase, true,
       "Record was modified by another user. No deletion made."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshDatabase();
    Seed({MakeRecord("Smith", "A study", "logic", "EDT")});
    tomo::testing::OtherStation other(
        db(), [m = c.meddle](store::Fileblock* fb) { return DoMeddle(fb, m); },
        testing::kPlentyOfMemory);
    Start(4, "MGR");
    const BibRecord start = Read(1);
    std::string message;
    if (c.erase) {
      // The other station acts while the question waits for its answer, after this station has
      // read the record into start. The delete must compare the stored record with that copy
      // before erasing.
      run().display.Then([&] { other.RunWork(); });
      keys().Type("Y");
      Look(&message);
      keys().Key(' ');
      EXPECT_EQ(DeleteRecord(ctx(), start, 1), DeleteOutcome::kChangedByOther);
    } else {
      FillForm(keys(), {{3, "My title"}});
      // Runs after the title has been typed and before Esc, so the form already holds edits when
      // the stored record changes beneath it.
      run().display.Then([&] { other.RunWork(); });
      keys().Key(key::kEsc).Type("Y");
      Look(&message);
      keys().Key(' ');
      BibRecord shown;
      const EditOutcome outcome = EditRecord(ctx(), shown, 1);
      // Editing tells an erased record from a changed one, while deleting reports kChangedByOther
      // for both.
      EXPECT_EQ(outcome, c.meddle == Meddle::kErase ? EditOutcome::kDeletedByOther
                                                    : EditOutcome::kChangedByOther);
    }
    EXPECT_NE(message.find(c.message), std::string::npos);
    EXPECT_EQ(other.Finish(), 0);
    // Whatever the other station did must still be in the file. "My title" was discarded, and a
    // record erased there must not come back to life through the edit.
    const BibRecord theirs = Read(1);
    if (c.meddle == Meddle::kErase) {
      EXPECT_FALSE(RecordIsLive(theirs));
    } else {
      EXPECT_EQ(theirs.Text(Field::kTitle1),
                c.meddle == Meddle::kChangeTitle ? "Their title" : "A STUDY");
    }
    EXPECT_EQ(keys().queued(), 0u);
    ExpectSound();
  }
}

}  // namespace
}  // namespace tomo::records
