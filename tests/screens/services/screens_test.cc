// The viewer, the help file, the TIX file deletion and the command interpreter, run through
// tomonet's menus on a scripted display over a real installation.
#include "screens/services/screens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "screens/session/operations.h"
#include "services/command_interpreter.h"
#include "tests/session/session_support.h"

namespace tomo::services {
namespace {

using session::testing::Installation;
using session::testing::TomonetRun;
namespace key = ui::key;

// Searches the screen text as one string, so a hit does not tell which row or column the text
// stands in. The tests call it after Go() has used up the scripted keys.
bool Shows(const TomonetRun& run, const std::string& text) {
  return run.Screen().find(text) != std::string::npos;
}

// Binary mode keeps a "\r\n" in the text as it is, and an existing file is overwritten. The
// temporary stream closes at the end of the statement, so the content is on disk before the next
// run starts. The directory must exist already.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture for each test, so files made in one test are not seen by the
// next. Runs within one test do share inst_, and what one leaves on disk is there for the
// following one.
class ServiceScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.AddStandardUsers();
    inst_.AddDatabase("BOOKS");
    // The directory where the tests put files for the ADMIN log-in to find; READER's is users/rdr.
    exports_ = inst_ / "users/adm";
  }
  Installation inst_;
  std::string exports_;
};

TEST_F(ServiceScreens, TheViewerShowsAPickedFileAndItsCommands) {
  WriteFile(exports_ + "/NOTES.TXT", "first line of the notes\r\nsecond line\r\n");
  WriteFile(exports_ + "/PROGRAM.EXE", "not offered");
  {
    // Each block needs its own run: the script stops where its keys end, and the checks look at
    // the screen reached there.
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("V");
    run.Go();
    EXPECT_TRUE(Shows(run, "NOTES.TXT")) << run.Screen();
    EXPECT_FALSE(Shows(run, "PROGRAM.EXE"));
    EXPECT_TRUE(Shows(run, "Return/Double Click = View File"));
  }
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("V").Key(key::kDown).Key(key::kEnter).Key(key::kF1);
    run.Go();
    EXPECT_TRUE(Shows(run, " Browser Commands ")) << run.Screen();
    EXPECT_TRUE(Shows(run, " ALT-H                  Toggle hex display"));
  }
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5")
        .Keys("V")
        .Key(key::kDown)
        .Key(key::kEnter)
        .Key(key::kF1)
        .Key(key::kPgDn);
    run.Go();
    // The key that closed the commands window is no browser command: the top is still there.
    EXPECT_FALSE(Shows(run, " Browser Commands "));
    EXPECT_TRUE(Shows(run, "first line of the notes")) << run.Screen();
    EXPECT_TRUE(Shows(run, "F1 = Help"));
  }
  {
    // Esc ends viewing; the main menu comes back with the database open again.
    TomonetRun run(inst_);
    bool reopened = false;
    // Replacing the menu operation lets the test look at the session right after the wrapped
    // viewer returns, while the context still exists. AroundFileViewer gives back a callable,
    // which is invoked at once with ctx.
    run.env.main_operations[session::kMainView] = [&](session::Context& ctx) {
      session::AroundFileViewer([](session::Context& c) { ViewAsciiFiles(FileContextOf(c)); })(ctx);
      reopened = ctx.s.DbFile != nullptr;
    };
    run.Login("ADMIN", "admin5").Keys("V").Key(key::kDown).Key(key::kEnter).Key(key::kEsc);
    run.Go();
    EXPECT_FALSE(Shows(run, "first line of the notes"));
    EXPECT_TRUE(Shows(run, "Main Menu")) << run.Screen();
    EXPECT_TRUE(reopened);
  }
}

TEST_F(ServiceScreens, ViewFileShowsLongPathsCutButOpensTheWholeOne) {
  // The two directory names and the file name alone make 29 + 16 + 9 = 54 characters, so the path
  // exceeds the 40 asked for below wherever the installation lies.
  const std::string deep = exports_ + "/a-rather-long-directory-name/and-another-one";
  std::filesystem::create_directories(deep);
  WriteFile(deep + "/FILE.TXT", "the file's own text\n");
  TomonetRun run(inst_);
  // V now opens this one path directly, without going through the file list.
  run.env.main_operations[session::kMainView] = [&](session::Context& ctx) {
    ViewFile(FileContextOf(ctx), deep + "/FILE.TXT");
  };
  run.Login("ADMIN", "admin5").Keys("V");
  run.Go();
  EXPECT_TRUE(Shows(run, "the file's own text")) << run.Screen();
  EXPECT_TRUE(Shows(run, ShownPath(deep + "/FILE.TXT", 40)));
  EXPECT_EQ(ShownPath(deep + "/FILE.TXT", 40).size(), 40u);
  // A path within the limit, here 11 characters of 40, comes back unchanged.
  EXPECT_EQ(ShownPath("/short/path", 40), "/short/path");
}

TEST_F(ServiceScreens, ADirectoryOrAMissingFileEndsViewingWithAMessage) {
  // The first path exists but is a directory, the second does not exist. Both must end in a prompt
  // for a key and a normal exit, not in a fatal report.
  for (const std::string& path : {exports_, exports_ + "/MISSING.TXT"}) {
    TomonetRun run(inst_);
    run.env.main_operations[session::kMainView] = [&](session::Context& ctx) {
      ViewFile(FileContextOf(ctx), path);
    };
    run.Login("ADMIN", "admin5").Keys("V");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(Shows(run, " press any key ")) << path << "\n" << run.Screen();
  }
}

TEST_F(ServiceScreens, HelpIsShownOrItsAbsenceTold) {
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("I");
    run.Go();
    EXPECT_TRUE(Shows(run, "Error. TOMONET.HLP not found.")) << run.Screen();
    EXPECT_TRUE(Shows(run, "Press any key to continue"));
  }
  // Written only now, because the run above needs an installation without the help file.
  WriteFile(inst_ / kHelpFileName, "TOMO/NET help: what each menu does\n");
  TomonetRun run(inst_);
  run.Login("READER", "read1").Keys("I");
  run.Go();
  EXPECT_TRUE(Shows(run, "TOMO/NET help: what each menu does")) << run.Screen();
}

// The viewer's block write (^KW) writes into the user's export directory only, by the bare
// name typed, never a database's file, never through a link; refused where the session may
// not export (no log-in, also with /P), with a message, and the viewing goes on.
TEST_F(ServiceScreens, TheBlockWriteGoesOnlyIntoTheExportDirectory) {
  namespace fs = std::filesystem;
  WriteFile(inst_ / kHelpFileName, "TOMO/NET help: what each menu does\n");
  const std::string readers = inst_ / "users/rdr";
  // The link's target does not exist. A write that followed the link would create planted.txt,
  // which is checked for after every case.
  fs::create_symlink(inst_ / "planted.txt", readers + "/GHOST.TXT");
  // The directory must exist, or a write to the full typed path would fail by itself and the
  // missing file would prove nothing.
  fs::create_directories(inst_ / "elsewhere");
  struct Case {
    const char* name;
    std::string user, password;  // empty: RETURN alone at the name prompt (no log-in)
    std::string typed;
    std::string message;  // shown; empty: written without a message
    std::string written;  // the file made, if any
  };
  // The second case types a full path into elsewhere but expects the file in READER's export
  // directory: only COPY.TXT, the last part of the path, counts.
  const Case cases[] = {
      {"no log-in", "", "", inst_ / "elsewhere/ANON.DAT", "Use of this function is not authorized",
       ""},
      {"into the export directory", "READER", "read1", inst_ / "elsewhere/COPY.TXT", "",
       readers + "/COPY.TXT"},
      {"a database file", "READER", "read1", "ANON.DAT", "the files of databases", ""},
      {"a dangling link", "READER", "read1", "GHOST.TXT", "Not written: cannot write", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TomonetRun run(inst_);
    run.env.argv.push_back("/P");
    if (c.user.empty())
      run.Key(key::kEnter);
    else
      run.Login(c.user, c.password);
    // No block is marked before Ctrl-K w, and the file expected below holds the whole help text.
    run.Keys("I").Key(key::Ctrl('K')).Keys("w").Keys(c.typed).Key(key::kEnter);
    bool told = false;
    // Looks at every flushed screen, since a message may be gone again by the last one. Once set,
    // told stays true. The empty message is excluded because find("") would match on any row.
    run.display.on_flush = [&](const ui::Screen& shown) {
      for (int row = 1; row <= shown.rows(); ++row)
        told = told || (!c.message.empty() && shown.Line(row).find(c.message) != std::string::npos);
    };
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0) << run.out.str();
    EXPECT_EQ(told, !c.message.empty()) << run.Screen();
    // These checks run after every case, so a file left in a wrong place by one case also fails
    // the later ones.
    EXPECT_FALSE(fs::exists(inst_ / "elsewhere/ANON.DAT"));
    EXPECT_FALSE(fs::exists(inst_ / "elsewhere/COPY.TXT"));
    EXPECT_FALSE(fs::exists(inst_ / "ANON.DAT"));
    EXPECT_FALSE(fs::exists(readers + "/ANON.DAT"));
    EXPECT_FALSE(fs::exists(inst_ / "planted.txt"));
    if (!c.written.empty()) {
      std::ifstream in(c.written, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                "TOMO/NET help: what each menu does\n");
    }
  }
}

TEST_F(ServiceScreens, ZapDeletesExactlyTheChosenTixFile) {
  WriteFile(exports_ + "/keep.txt", "x");
  {
    // No TIX file: the list's empty entry chosen deletes nothing; no directory is offered,
    // so nobody steps out of their own export directory into another user's.
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MZ");
    run.Go();
    EXPECT_TRUE(Shows(run, "No Files")) << run.Screen();
    EXPECT_FALSE(Shows(run, "../"));
  }
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MZ").Key(key::kEnter);
    run.Go();
    EXPECT_TRUE(std::filesystem::exists(exports_ + "/keep.txt"));
  }
  // Two names that differ only in case need a case-sensitive file system. They show whether the
  // deletion uses the exact name chosen or one that merely matches without regard to case.
  WriteFile(exports_ + "/mixed.tix", "x");
  WriteFile(exports_ + "/MIXED.TIX", "y");
  {
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MZ");
    run.Go();
    EXPECT_TRUE(Shows(run, " TIX file deletion")) << run.Screen();
    EXPECT_TRUE(Shows(run, "Return/Double Click = select file"));
  }
  {
    // Esc deletes nothing.
    TomonetRun run(inst_);
    run.Login("ADMIN", "admin5").Keys("MZ").Key(key::kEsc);
    run.Go();
    EXPECT_TRUE(std::filesystem::exists(exports_ + "/mixed.tix"));
    EXPECT_TRUE(std::filesystem::exists(exports_ + "/MIXED.TIX"));
  }
  TomonetRun run(inst_);
  run.Login("ADMIN", "admin5").Keys("MZ").Key(key::kEnter);
  run.Go();
  // One of the two is gone, by its own name; the other and the text file stay.
  const bool lower = std::filesystem::exists(exports_ + "/mixed.tix");
  const bool upper = std::filesystem::exists(exports_ + "/MIXED.TIX");
  // The order of the list is not assumed, so either file may be the one deleted. The values differ
  // only if exactly one is left; both kept or both deleted fails.
  EXPECT_NE(lower, upper);
  EXPECT_TRUE(std::filesystem::exists(exports_ + "/keep.txt"));
}

TEST_F(ServiceScreens, TheShellClosesAndReopensTheDatabaseAndReportsAFailedStart) {
  // 0 stands for an interpreter that started, 2 for a start that failed. The database must be
  // closed during the call and open again afterwards in both cases.
  for (int code : {0, 2}) {
    TomonetRun run(inst_);
    bool closed_while_running = false, reopened = false;
    session::Context* current = nullptr;
    run.env.maintenance_operations[session::kMaintShell] = [&](session::Context& ctx) {
      current = &ctx;
      session::AroundShell(ShellToCommandInterpreter)(ctx);
      reopened = ctx.s.DbFile != nullptr;
    };
    // Takes the place of the real interpreter, so no shell is started, and its return value is the
    // error code to be reported.
    run.env.command_interpreter = [&] {
      closed_while_running = current != nullptr && current->s.DbFile == nullptr;
      return code;
    };
    run.Login("ADMIN", "admin5").Keys("MS");
    run.Go();
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_TRUE(closed_while_running);
    EXPECT_EQ(run.display.suspends(), 1);
    EXPECT_TRUE(reopened);
    // Comparing with code == 2 checks both ways: the text must appear for 2 and must be absent for
    // 0.
    EXPECT_EQ(Shows(run, "DOS error code: 2"), code == 2) << run.Screen();
    EXPECT_EQ(Shows(run, "Error executing DOS shell"), code == 2);
  }
}

TEST(CommandInterpreter, TheStartReportsDosErrorCodes) {
  // The first argument wins if it is not empty, then the second; with both empty, /bin/sh is the
  // fallback.
  EXPECT_EQ(InterpreterPath("/bin/comspec", "/bin/bash"), "/bin/comspec");
  EXPECT_EQ(InterpreterPath("", "/bin/bash"), "/bin/bash");
  EXPECT_EQ(InterpreterPath("", ""), "/bin/sh");
  tomo::testing::TempDir dir;
  const std::string plain = dir / "not-executable";
  WriteFile(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  const char* old = std::getenv("COMSPEC");
  // Copied because the setenv calls below may invalidate the memory getenv points to. Afterwards
  // old is only tested for null, which tells an unset variable from an empty one.
  const std::string saved = old ? old : "";
  const struct {
    std::string comspec;
    // The code tells whether the start succeeded, not how the program ended: /bin/false exits with
    // 1 and still gives 0. A missing file gives 2, a file without execute permission 5.
    int code;
  } cases[] = {{"/bin/true", 0}, {"/bin/false", 0}, {dir / "missing", 2}, {plain, 5}};
  for (const auto& c : cases) {
    // Where root passes the execute check even for a file of mode 0644, a refusal cannot be
    // expected, so the case is skipped.
    if (c.code == 5 && ::geteuid() == 0 && ::access(plain.c_str(), X_OK) == 0) continue;
    ::setenv("COMSPEC", c.comspec.c_str(), 1);
    EXPECT_EQ(RunCommandInterpreter(), c.code) << c.comspec;
  }
  // The environment belongs to the whole test process, so COMSPEC gets its former value back, or
  // is removed if it was not set before.
  if (old)
    ::setenv("COMSPEC", saved.c_str(), 1);
  else
    ::unsetenv("COMSPEC");
}

}  // namespace
}  // namespace tomo::services
