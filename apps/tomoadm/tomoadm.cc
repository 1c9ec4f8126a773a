/*
 * Runs the interactive maintenance of the security database: an add form, a record browser and an
 * edit dialogue over one open file. Run starts the store, derives the database name from the first
 * argument, opens or creates the file and stays in the main menu until Q, after which Quit closes
 * the file and shuts the store down. The read helpers throw InputEnded when the input ends, and
 * Run turns that into the same ending as Q. The write paths from the menu and the browser pass
 * MayChange first, and the store calls that write get retry_, which asks the user whether to wait
 * for a lock. User texts are held in code page 437.
 */
#include "apps/tomoadm/tomoadm.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "admin/export_dir_rule.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "store/isam.h"
#include "ui/cp437.h"

namespace tomo::admin {
namespace {

// ---- the program's texts ----------------------------------------------------------------

constexpr const char* kInitFailed[] = {
    "TOMOSEC", "Insufficient memory available to initialize database.", "Halting."};
constexpr const char* kOpenError = "Error opening database. ";
constexpr const char* kCreateError = "Error creating file. Halting";
constexpr const char* kCloseError = "Error closing file.";
constexpr const char* kSessionFinished = "TOMO/NET security session finished...";

// Also the number of blanks Notice writes to clear its row, so a change here affects more than the
// menu.
constexpr int kMenuWidth = 76;
constexpr const char* kMenuTitle = "TOMO/NET Security";
constexpr const char* kMenuRelease = "Release 1.3";
static_assert(17 + 48 + 11 == kMenuWidth);  // title, 48 blanks, release
constexpr const char* kMenuHelp[] = {
    "This program maintains the security database.  The security file used by ",
    "the program (TOMOSEC.DAT and TOMOSEC.IX) must reside in the network ",
    "subdirectory where TOMONET.EXE is stored. Be sure to flag the TOMOSEC.*",
    "files as [Read/Write Share Hidden] when you move the security database to",
    "the public directory.",
    "",
    "To point this program to your production security file, use a command line",
    "argument of TOMOADM PathToFile.  For example: TOMOADM /srv/tomo",
    "",
    "Choose an option: ",
    "",
    "[A]dd new user(s)",
    "[E]dit existing user record(s)",
    "[Q]uit this program",
    "",
};
constexpr const char* kMenuPrompt = "Your choice (P/A/E/Q)? ";

constexpr const char* kAddTitle = "ADD A NEW USER ";
constexpr const char* kLevelLines[] = {
    "Level 1: Read only access to public files. Limited export",
    "Level 2: Add records to public databases, no edit/deletion",
    "Level 3: Add records. Edit and/or delete records this user creates.",
    "Level 4: Add, Edit, Delete any records in any public database.",
    "Level 5: Unlimited access. Create/Delete databases. Rebuild Indexes.",
};
// The five level lines take rows 16 to 20, below the prompt on row 12, so asking for the level
// again does not disturb them.
constexpr int kLevelLinesRow = 16;
// Must cover the longest level line, which has 68 characters, or its tail would stay on the
// screen.
constexpr int kLevelLinesClear = 75;
constexpr const char* kFileQuestion = "OK to file this record (y/n/q)? ";
constexpr const char* kAddError = "Error adding this record.";
constexpr const char* kFiled = "Record Filed. Press any key to continue";

// One prompt of the Add screen: its row, the blanks that clear the row, the text.
struct AddPrompt {
  int row;
  int clear;
  const char* text;
};
constexpr AddPrompt kAddName{6, 60, "User Name (12 chars max): "};
constexpr AddPrompt kAddPassword{8, 60, "Password (11 chars max): "};
constexpr AddPrompt kAddStamp{10, 40, "User Stamp (3 characters): "};
constexpr AddPrompt kAddLevel{12, 10, "Security Level (1-5): "};
// Shares row 12 with the level prompt, which has been answered by then; Prompt clears the row
// before this text is written.
constexpr AddPrompt kAddExportDir{12, 60, "Export Directory (40 chars): "};

constexpr const char* kRecordTitle = "User Record";
constexpr const char* kEmptySlot =
    " This record is empty. It will be used again when a new user is added.";
constexpr const char* kNoUsers = " There are no user records yet. Use [A]dd in the main menu.";
// Clears the longest label, which ends in column 18. In plain output the move here becomes
// padding: after a 16-character label the next column is 17, so 3 blanks are written.
constexpr int kValueColumn = 20;
// The rows of the record screen and their labels.
constexpr int kNameRow = 10;
constexpr int kPasswordRow = 11;
constexpr int kStampRow = 12;
constexpr int kLevelRow = 13;
constexpr int kExportDirRow = 14;
constexpr const char* kNameLabel = "     User Name: ";
constexpr const char* kPasswordLabel = "      Password: ";
constexpr const char* kStampLabel = "    User Stamp: ";
constexpr const char* kLevelLabel = "Security Level: ";
constexpr const char* kExportDirLabel = "Export Directory: ";
constexpr int kRuleRow = 17;
constexpr int kRuleWidth = 72;
constexpr int kCommandsRow = 18;
constexpr const char* kCommands = "[E]dit   [D]elete   [F]orward   [B]ackward   [Q]uit";
constexpr int kPositionColumn = 50;
constexpr int kPositionClear = 19;
constexpr int kCommandRow = 19;
constexpr const char* kCommandPrompt = "Command? ";

// The same row as the command prompt: the hint overwrites "Command? E" while a record is edited,
// and the next ShowRecord clears it away.
constexpr int kEditHintRow = 19;
constexpr const char* kEditHint =
    "Press RETURN to accept value shown for UserName, Password or UserStamp";
constexpr int kEditRow = 20;
constexpr int kEditClear = 70;
constexpr int kShowClear = 60;
constexpr const char* kEditName = "User Name (12 characters max): ";
constexpr const char* kEditPassword = "Password (11 characters max): ";
constexpr const char* kEditStamp = "User Stamp (3 characters max): ";
constexpr const char* kEditLevel = "Security Level (1-5): ";
constexpr const char* kEditExportDir = "Export Directory (40 chars max): ";
constexpr int kEditQuestionRow = 22;
constexpr const char* kEditQuestion = "File these changes to the record? (y/n/q) ";

// Failures of a single write while browsing, and the owner refusal, on their own row.
constexpr int kNoticeRow = 23;
constexpr const char* kWriteError = "Error writing this record.";
constexpr const char* kEraseError = "Error deleting this record.";
constexpr const char* kPressAnyKey = " Press any key to continue";

constexpr const char* kLockedTitle = " Database is Locked ";
constexpr const char* kLockedText = "Another user has placed a temporary lock on the file";
constexpr const char* kTryAgain = "Try again? ";

// Page pool: all free memory but 30000 bytes is left to the rest of the program.
constexpr std::int64_t kPoolBytes = 30000;

// The input ended: the session ends as after Q. Thrown by the reads only, caught in Run.
struct InputEnded {};

// An export directory that is stored whole: with its "/" it still fits the 40 characters.
bool ExportDirFits(const std::string& typed) {
  // Blanks at the end do not count towards the length. Beyond kMaxTypedExportDir a directory
  // passes only if it fills the capacity exactly and already ends in "/", since nothing more has
  // to be added to it then. A stored directory of that form can therefore be kept with Enter in
  // Edit.
  const std::string dir = TrimTrailingBlanks(typed);
  return dir.size() <= kMaxTypedExportDir ||
         (dir.size() == kExportDirCapacity && dir.back() == '/');
}

// Converts ASCII letters only and ignores the locale: 'q' is 16 past 'a' and becomes 'Q', 16 past
// 'A'. Digits, control characters and bytes above 0x7F pass unchanged.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One session of the program. The helpers at the top wrap console_, and the screens below read
// through them rather than from console_ directly, so the end of the input is noticed at every
// prompt.
class Tomoadm {
 public:
  // The retry callback captures this, so the object must stay where it was built; the console
  // member, which cannot be copied, already rules out copies.
  explicit Tomoadm(const TomoadmOptions& o)
      : options_(o), console_(o.io), retry_([this] { return AskTryAgain(); }) {}

  // The order matters: the optional network start-up comes before the store is initialized, and
  // the store before the file is opened. If the store cannot be initialized there is nothing to
  // shut down, so that path returns directly with its own exit code.
  int Run() {
    if (options_.network_startup) options_.network_startup();
    store::BTInitIsam(1, platform::FreeMemory() - kPoolBytes, false);
    if (!store::IsamSucceeded()) {
      for (const char* line : kInitFailed) console_.Line(line);
      return kTomoadmExitNoStore;
    }
    // Only the first argument counts. Without one SecurityDbName gets nullopt, which is distinct
    // from an empty argument.
    const std::optional<std::string> dir =
        options_.args.empty() ? std::nullopt : std::optional<std::string>(options_.args[0]);
    name_ = SecurityDbName(dir);
    try {
      // A failed start skips Quit, whose Clear would wipe the error lines just written on a
      // terminal. The store was initialized, so it still has to be shut down here.
      if (!Open()) {
        store::IsamShutdown();
        return kTomoadmExitOk;
      }
      MainMenu();
    } catch (const InputEnded&) {
      // Nothing more to read: finish the session as Q does.
    }
    // Reached after Q and after the end of the input alike. The input may end while Open is still
    // asking about a lock, so Quit has to cope with a null file_.
    return Quit();
  }

 private:
  // ---- console helpers: reads that end the session when the input ends ------------------
  std::string ReadLine() {
    // An empty line is a valid answer and is returned as such; only a missing line ends the
    // session.
    std::optional<std::string> line = console_.ReadLine();
    if (!line) throw InputEnded{};
    return *line;
  }
  std::string ReadHidden() {
    std::optional<std::string> line = console_.ReadHiddenLine();
    if (!line) throw InputEnded{};
    return *line;
  }
  // A name, password or stamp: typed as UTF-8, held, counted and filed in code page 437, as
  // the log-in screen reads it (tomotool adduser converts the same way).
  std::string ReadUserText() { return ui::Utf8ToCp437(ReadLine()); }
  // The conversion comes before the length checks, so the limits count characters: six "é" are 12
  // bytes as typed in UTF-8 but measure 6 here.
  std::string ReadHiddenUserText() { return ui::Utf8ToCp437(ReadHidden()); }
  // Letters come back in upper case, so the callers compare with capitals only. Enter arrives as
  // kEnterKey and matches none of the commands.
  char ReadKey() {
    std::optional<char> key = console_.ReadKey();
    if (!key) throw InputEnded{};
    return Upper(*key);
  }
  // Reads a key and writes it, as the command prompts do.
  char ReadShownKey() {
    // Only printable ASCII is echoed. Enter, control characters and bytes above 0x7F would move
    // the cursor or print half a character; the last fail the test whether char is signed or not.
    const char key = ReadKey();
    if (key >= 0x20 && key < 0x7f) console_.Write(std::string(1, key));
    return key;
  }
  // Keys still queued on the terminal are dropped after the awaited one, so that surplus
  // keystrokes are not taken as the next command. Scripted input keeps all its lines.
  void WaitKey() {
    ReadKey();
    console_.DiscardTypeAhead();
  }
  void WriteAt(int column, int row, const std::string& text) {
    console_.MoveTo(column, row);
    console_.Write(text);
  }
  // Shows text with the request for a key and waits for it. The row is not cleared afterwards; the
  // message stays until the screen is cleared or another notice replaces it.
  void Notice(const std::string& text) {
    console_.ClearRow(kNoticeRow, kMenuWidth);
    console_.Write(text + kPressAnyKey);
    WaitKey();
  }

  // An export directory that may not be one (the installation's own, where the security
  // database and the network databases lie): its reason is shown, and it is asked again.
  bool ExportDirRefused(const std::string& typed) {
    // The typed directory is compared with the directory part of name_, so name_ must be set
    // before this is called. An empty entry is never refused, and a refusal waits for a key before
    // the caller asks again.
    const std::string_view why =
        ExportDirRefusal(TrimTrailingBlanks(typed), platform::DirName(name_));
    if (typed.empty() || why.empty()) return false;
    Notice(std::string(why));
    return true;
  }

  // Called through retry_ when the store meets a lock: true means try again. Keys other than Y, N
  // and Q are ignored without an echo. If the input ends here, InputEnded leaves through the store
  // call that asked.
  bool AskTryAgain() {
    console_.Line();
    console_.Line(kLockedTitle);
    console_.Line(kLockedText);
    console_.Write(kTryAgain);
    for (;;) {
      const char key = ReadKey();
      if (key == 'Y' || key == 'N' || key == 'Q') {
        console_.Line(std::string(1, key));
        return key == 'Y';
      }
    }
  }

  // ---- start and end --------------------------------------------------------------------
  // Opens or creates the database; false when the program is to end at once.
  bool Open() {
    // Errors are written as plain lines and end the program, while giving up on a lock does not:
    // the menu then runs with no database, and Browse shows that there are no users.
    switch (OpenSecurityDb(name_, retry_, file_)) {
      case SecurityOpen::kCreateFailed:
        console_.Line(kCreateError);
        return false;
      case SecurityOpen::kOpenFailed:
        console_.Line(kOpenError);
        console_.Line(std::to_string(store::IsamError()) + ": " +
                      store::IsamErrorText(store::IsamError()));
        return false;
      case SecurityOpen::kLocked:
        return true;  // the user gave up waiting: go on without a database
      case SecurityOpen::kOpened:
      case SecurityOpen::kCreated:
        // Settled once per session. When the answer is no, refusal_ holds the reason that
        // MayChange shows at each attempt.
        may_change_ = MayChangeSecurityDb(options_.identity, name_, &refusal_);
        return true;
    }
    return false;
  }

  // The file is closed before the store is shut down, and the pointer is cleared so that it cannot
  // be used after the close.
  int Quit() {
    if (file_ != nullptr) {
      store::FileblockClose(file_);
      if (!store::IsamSucceeded()) console_.Line(kCloseError);
      file_ = nullptr;
    }
    console_.Clear();
    console_.Line(kSessionFinished);
    store::IsamShutdown();
    return kTomoadmExitOk;
  }

  // Whether this user may change the database; tells why not when not.
  bool MayChange() {
    if (file_ == nullptr || may_change_) return true;  // without a file the store refuses
    Notice(refusal_);
    return false;
  }

  // ---- main menu ------------------------------------------------------------------------
  void ShowMenu() {
    console_.Clear();
    console_.Line(std::string(kMenuTitle) + std::string(48, ' ') + kMenuRelease);
    console_.Rule(kMenuWidth);
    console_.Line();
    for (const char* line : kMenuHelp) console_.Line(line);
  }

  // The menu is drawn again after each key, so an unknown key merely refreshes it, and a return
  // from the add form or the browser needs no clean-up of its own.
  void MainMenu() {
    for (;;) {
      ShowMenu();
      console_.Write(kMenuPrompt);
      // A is guarded here, but E is not: anyone may look at the records, and Browse asks MayChange
      // itself before an edit or a deletion.
      switch (ReadShownKey()) {
        case 'A':
          if (MayChange()) AddUser();
          break;
        case 'E':
          Browse();
          break;
        case 'Q':
          return;
        default:
          break;
      }
    }
  }

  // ---- add ------------------------------------------------------------------------------
  void Prompt(const AddPrompt& p) {
    console_.ClearRow(p.row, p.clear);
    console_.Write(p.text);
  }

  // Each field is asked again until it fits. The name must not be empty, while password, stamp and
  // export directory may be. At the final question Y files the record, Q leaves without filing,
  // and any other key, N included, starts over with an empty form.
  void AddUser() {
    for (;;) {
      console_.Clear();
      console_.Line(kAddTitle);
      console_.Line();
      std::string name;
      do {
        Prompt(kAddName);
        name = ReadUserText();
      } while (name.empty() || name.size() > kMaxUserName);
      std::string password;
      do {
        Prompt(kAddPassword);
        password = ReadHiddenUserText();
      } while (password.size() > kMaxPassword);
      std::string stamp;
      do {
        Prompt(kAddStamp);
        stamp = ReadUserText();
      } while (stamp.size() > kMaxUserStamp);
      for (std::size_t i = 0; i < std::size(kLevelLines); ++i) {
        WriteAt(1, kLevelLinesRow + static_cast<int>(i), kLevelLines[i]);
      }
      int level = 0;
      // The level is read as text and checked after parsing, so a wrong entry just brings the
      // prompt back.
      do {
        Prompt(kAddLevel);
        level = ParseLevel(ReadLine());
      } while (!LevelIsValid(level));
      // The level descriptions are removed once a valid level is in. Plain output writes no blanks
      // here, as there is nothing to erase.
      for (std::size_t i = 0; i < std::size(kLevelLines); ++i) {
        console_.MoveTo(1, kLevelLinesRow + static_cast<int>(i));
        console_.Blanks(kLevelLinesClear);
      }
      std::string export_dir;
      do {
        Prompt(kAddExportDir);
        // The length is checked first, so an entry that is too long is asked again without a
        // notice; only one that fits is tested for being a forbidden directory.
        export_dir = ReadLine();
      } while (export_dir.size() > kMaxTypedExportDir || ExportDirRefused(export_dir));
      console_.Write(kFileQuestion);
      const char answer = ReadKey();
      if (answer == 'Q') return;
      if (answer == 'Y') {
        File(MakeSecurityRecord(name, password, stamp, level, export_dir));
        return;
      }
    }
  }

  // InsertSecurityRecord returns 0 on success. Both outcomes wait for a key, because the menu
  // clears the screen right afterwards.
  void File(const SecurityRecord& record) {
    store::RecNo number = 0;
    if (InsertSecurityRecord(file_, record, retry_, &number) == 0) {
      console_.Line();
      console_.Line();
      console_.Write(kFiled);
    } else {
      console_.Line();
      console_.Write(kAddError);
    }
    WaitKey();
  }

  // ---- browse ---------------------------------------------------------------------------
  void ShowRecord(const SecurityRecord& r) {
    console_.Clear();
    console_.Line(kRecordTitle);
    if (!r.IsLive()) {
      WriteAt(1, kNameRow, kEmptySlot);
    } else {
      ShowField(kNameRow, kNameLabel, TrimTrailingBlanks(r.UserName));
      // Only the length of the password is shown, never its characters.
      ShowField(kPasswordRow, kPasswordLabel, std::string(PasswordLength(r), '*'));
      ShowField(kStampRow, kStampLabel, TrimTrailingBlanks(r.UserStamp));
      ShowField(kLevelRow, kLevelLabel, std::to_string(r.Level));
      ShowField(kExportDirRow, kExportDirLabel, r.ExportDir);
    }
    ShowCommands();
  }

  void ShowNoUsers() {
    console_.Clear();
    console_.Line(kRecordTitle);
    WriteAt(1, kNameRow, kNoUsers);
    ShowCommands();
  }

  void ShowCommands() {
    console_.MoveTo(1, kRuleRow);
    console_.Rule(kRuleWidth);
    WriteAt(1, kCommandsRow, kCommands);
  }

  void ShowField(int row, const char* label, const std::string& value) {
    WriteAt(1, row, label);
    WriteAt(kValueColumn, row, value);
  }

  // Written after the rest of the screen, although it belongs to row 1. In plain output the first
  // move ends the current line and goes back to column 1, and the second pads 49 blanks up to
  // column 50.
  void ShowPosition(store::RecNo number, std::int32_t last) {
    console_.MoveTo(kPositionColumn, 1);
    console_.Blanks(kPositionClear);
    WriteAt(kPositionColumn, 1, "record " + std::to_string(number) + " of " + std::to_string(last));
  }

  // Each pass reads the slot again and redraws the screen, so the result of an edit or a deletion
  // shows up without further work. Deleted slots are not skipped; they appear as empty records.
  void Browse() {
    std::int32_t slots = 0;
    if (file_ != nullptr) {
      slots = store::RecordSlots(file_);
      if (!store::IsamSucceeded()) slots = 0;
    }
    // Slot 0 holds no user record: 6 slots give records 1 to 5, and 0 or 1 slot gives none. The
    // count is taken once, so records added elsewhere meanwhile are reachable only after entering
    // Browse again.
    const std::int32_t last = std::max<std::int32_t>(slots - 1, 0);
    store::RecNo number = 1;
    // The record on the screen and the slot it came from (0: none read yet). A failed read
    // leaves the previous record shown; edits and deletes act only on a record read from the
    // slot the position names.
    SecurityRecord shown;
    store::RecNo shown_from = 0;
    for (;;) {
      if (last == 0) {
        number = 0;
        ShowNoUsers();
      } else {
        // Brings back a step below the first record: B on record 1 gives 0, which becomes 1 again.
        number = std::clamp<store::RecNo>(number, 1, last);
        SecurityRecord read;
        // Reads into a separate record, so that a failed read cannot damage the one still shown.
        if (ReadSecurityRecord(file_, number, &read)) {
          shown = read;
          shown_from = number;
        }
        if (shown_from == 0) {
          ShowNoUsers();
        } else {
          ShowRecord(shown);
        }
      }
      ShowPosition(number, last);
      console_.MoveTo(1, kCommandRow);
      console_.Write(kCommandPrompt);
      // If record 3 is shown and the read of 4 fails, shown_from stays 3 while number is 4, and E
      // and D do nothing. The test against 0 is needed for an empty database, where both are 0.
      const bool current = shown_from != 0 && shown_from == number;
      switch (ReadShownKey()) {
        case 'E':
          if (current && shown.IsLive() && MayChange()) Edit(number, shown);
          break;
        case 'F':
          if (number < last) ++number;
          break;
        case 'B':
          --number;
          break;
        case 'D':
          // The order of the conditions matters: MayChange shows a notice, so it is asked only for
          // a live record, and the erase comes last because it runs as soon as everything before
          // it holds.
          if (current && shown.IsLive() && MayChange() &&
              EraseSecurityRecord(file_, number, retry_) != 0) {
            Notice(kEraseError);
          }
          break;
        case 'Q':
          return;
        default:
          break;
      }
    }
  }

  // ---- edit -----------------------------------------------------------------------------
  void EditPrompt(const char* text) {
    console_.ClearRow(kEditRow, kEditClear);
    console_.Write(text);
  }

  void ReshowField(int row, const char* label, const std::string& value) {
    console_.ClearRow(row, kShowClear);
    ShowField(row, label, value);
  }

  // Asks for all five fields, then whether to file them. Every round starts from the stored
  // record, so an answer other than Y or Q drops what was typed and begins again. Y leaves even if
  // the write fails; Browse then reads the slot again and shows what is really stored.
  void Edit(store::RecNo number, const SecurityRecord& stored) {
    for (;;) {
      // Keys typed ahead before the first prompt would otherwise be taken as the new user name.
      console_.DiscardTypeAhead();
      std::string name = TrimTrailingBlanks(stored.UserName);
      std::string password = TrimTrailingBlanks(stored.Password);
      std::string stamp = TrimTrailingBlanks(stored.UserStamp);
      std::string level = std::to_string(stored.Level);
      std::string export_dir = stored.ExportDir;
      WriteAt(1, kEditHintRow, kEditHint);
      name = EditText(kEditName, name, Entry::kUserText,
                      [](const std::string& v) { return !v.empty() && v.size() <= kMaxUserName; });
      // The name is held in code page 437 for counting and filing and is converted back to UTF-8
      // for display only.
      ReshowField(kNameRow, kNameLabel, ui::Cp437ToUtf8(name));
      password = EditText(kEditPassword, password, Entry::kHiddenUserText,
                          [](const std::string& v) { return v.size() <= kMaxPassword; });
      ReshowField(kPasswordRow, kPasswordLabel, std::string(password.size(), '*'));
      stamp = EditText(kEditStamp, stamp, Entry::kUserText,
                       [](const std::string& v) { return v.size() <= kMaxUserStamp; });
      ReshowField(kStampRow, kStampLabel, ui::Cp437ToUtf8(stamp));
      // The level travels as text so that the same prompt routine serves it; it is parsed once for
      // the check and again when the record is built.
      level = EditText(kEditLevel, level, Entry::kText,
                       [](const std::string& v) { return LevelIsValid(ParseLevel(v)); });
      ReshowField(kLevelRow, kLevelLabel, level);
      export_dir = EditText(kEditExportDir, export_dir, Entry::kText, [this](const std::string& v) {
        // ExportDirRefused shows a notice and waits for a key, so it must come second, after the
        // silent length check. The next EditPrompt moves the cursor back from the notice row.
        return ExportDirFits(v) && !ExportDirRefused(v);
      });
      ReshowField(kExportDirRow, kExportDirLabel, export_dir);
      console_.MoveTo(1, kEditQuestionRow);
      console_.Write(kEditQuestion);
      const char answer = ReadKey();
      if (answer == 'Q') return;
      if (answer != 'Y') continue;
      SecurityRecord changed =
          MakeSecurityRecord(name, password, stamp, ParseLevel(level), export_dir);
      if (RewriteSecurityRecord(file_, number, changed, retry_) != 0) Notice(kWriteError);
      return;
    }
  }

  // How an Edit prompt reads: a plain line (level, export directory) or a user text.
  enum class Entry { kText, kUserText, kHiddenUserText };

  // One Edit prompt: Enter keeps `current`; repeated until `accept` takes the value.
  template <typename Accept>
  std::string EditText(const char* prompt, const std::string& current, Entry entry, Accept accept) {
    for (;;) {
      EditPrompt(prompt);
      const std::string typed = entry == Entry::kText       ? ReadLine()
                                : entry == Entry::kUserText ? ReadUserText()
                                                            : ReadHiddenUserText();
      std::string value = typed.empty() ? current : typed;
      if (accept(value)) return value;
    }
  }

  // A reference, not a copy: the caller's options must outlive the session.
  const TomoadmOptions& options_;
  AdminConsole console_;
  LockRetry retry_;
  // Path of the database, set in Run before Open; its directory part is what ExportDirRefused
  // compares against.
  std::string name_;
  // Null when the user gave up on a locked database, and again after Quit has closed it; Browse,
  // MayChange and Quit test for that.
  store::Fileblock* file_ = nullptr;
  bool may_change_ = false;
  std::string refusal_;
};

}  // namespace

// The session object is local, so the console's destructor has flushed the output and put back the
// previous signal handling by the time the exit code reaches the caller.
int RunTomoadm(const TomoadmOptions& options) {
  Tomoadm program(options);
  return program.Run();
}

}  // namespace tomo::admin
