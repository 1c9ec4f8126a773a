// The viewer, the help file, the TIX file deletion and the command interpreter on screen.
#include <string>

#include "admin/export_dir_rule.h"
#include "export/file_names.h"
#include "platform/file_system.h"
#include "platform/user_output.h"
#include "screens/security/login.h"
#include "screens/services/screens.h"
#include "security/rights.h"
#include "services/command_interpreter.h"
#include "ui/browser.h"
#include "ui/colours.h"
#include "ui/keys.h"
#include "ui/message.h"
#include "ui/pick_list.h"
#include "ui/window.h"

namespace tomo::services {
namespace {

constexpr ui::Attr kRed = ui::kWhiteOnRed;
constexpr ui::Attr kRedBorder = ui::kGreyOnRed;
// ViewFile binds these codes to keys; its loop stops on kExitCode and starts the browser again
// after kHelpCode.
constexpr int kExitCode = 1, kHelpCode = 2;
constexpr int kAltX = ui::key::Scan(45);

constexpr const char* kNoExportPath = "You have no Export Path defined. Use Maintenance to create.";
// The refusals of the viewer's block write.
constexpr const char* kNotAuthorized = " Use of this function is not authorized ";
constexpr const char* kNoFileName = "No file name: nothing was written";
constexpr const char* kDatabaseFile = "Not written: .DAT, .IX and .DIA are the files of databases";
constexpr const char* kNoExportDir = "Not written: the export directory is missing";
constexpr const char* kViewerHelpLine =
    " Select with cursor arrow keys.    Return/Double Click = View File   ESC = Exit ";
constexpr const char* kZapHelpTail =
    " = move highlight bar    Esc = exit     Return/Double Click = select file ";

// One line of the Browser Commands window. The row is given rather than counted, so numbers left
// out of the table, such as 5 and 8, stay blank and separate the groups.
struct HelpRow {
  int row;
  const char* text;
};
constexpr HelpRow kBrowserCommands[] = {
    {2, " ESCAPE                 Exit"},
    {3, " ALT-X                  Exit"},
    {4, " F10                    Exit"},
    {6, " ALT-H                  Toggle hex display"},
    {7, "^QH                     Strip hi-bits (8th bit)"},
    {9, " PgUp  or PgDn          Move display up/down a screen"},
    {10, "^PgUp or ^PgDn          Move to top/bottom of file"},
};
// One entry per window row, the first on row 1; an empty string leaves its row blank.
// DeleteTixFile loops to a fixed 7, so that bound has to change together with this table.
constexpr const char* kZapText[] = {" TIX file deletion",       "",
                                    "Select the tix file you",  "want to delete. File size",
                                    "and creation date are",    "shown in status box at",
                                    "bottom of picklist window"};

void WriteRow25(const FileScreenContext& ctx, const std::string& text) {
  session::ShowRow25(ctx.console.screen(), ctx.status, text);
}

// The export directory as the pick lists take it, or empty (after the message) when there is
// none to work in.
std::string UsableExportDir(const FileScreenContext& ctx) {
  // An empty result tells the caller to stop: the user has by then been told about the undefined
  // path, and a directory that fails CheckExportDir ends the same way.
  if (ctx.export_dir.empty()) {
    ui::MessageBox(ctx.console, kNoExportPath);
    return {};
  }
  if (!security::CheckExportDir(ctx.console, ctx.export_dir, ctx.open_windows)) return {};
  std::string dir = ctx.export_dir;
  // The pick list gets the directory without its final slash: "/EXP/" becomes "/EXP". The size
  // test keeps a bare "/" whole, because an empty string would be taken as "no directory".
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Where the viewer's block write may write: a typed name reduced to a bare file name in the
// user's export directory, never a database's file, and nothing where the session may not
// export or has no usable export directory (the program directory is none).
ui::WritePolicy BlockWritePolicy(const FileScreenContext& ctx) {
  ui::WritePolicy policy;
  // The right is tested before the path, so a user who lacks both is told about the right. A
  // refusal set here holds for the whole viewing, and the policy then goes back without a target.
  if (!security::MayWriteViewedFile(ctx.rights)) {
    policy.refusal = kNotAuthorized;
  } else if (ctx.export_dir.empty()) {
    policy.refusal = kNoExportPath;
  }
  if (!policy.refusal.empty()) return policy;
  // Both directories are captured by value, so the function does not depend on ctx after this
  // call. It runs for a typed name, so the state of the directory is looked up at that moment and
  // not when the viewer was opened.
  policy.target = [dir = ctx.export_dir, program_dir = ctx.program_dir](const std::string& typed) {
    ui::WritePolicy::Decision d;
    const std::string name = exports::NameWithExtension(typed);
    // The tests run from the name to the directory and the first that fails gives the refusal. A
    // path is set only in the last branch, so a Decision carries either a refusal or a path.
    if (name.empty()) {
      d.refusal = kNoFileName;
    } else if (platform::IsDatabaseFileName(name)) {
      d.refusal = kDatabaseFile;
    } else if (!platform::Files().IsDirectory(dir)) {
      d.refusal = kNoExportDir;
    } else if (const std::string_view why = admin::ExportDirRefusal(dir, program_dir);
               !why.empty()) {
      d.refusal = "Not written: " + std::string(why);
    } else {
      d.path = platform::JoinPath(dir, name);
    }
    return d;
  };
  return policy;
}

void ShowBrowserCommands(const FileScreenContext& ctx) {
  ui::Console& console = ctx.console;
  // The mouse is hidden while the window is drawn and shown again only after the inner block has
  // ended the window's life.
  console.HideMouse();
  const ui::Attr colours = ctx.colours;
  ui::WindowSpec spec = ui::WindowSpec::Framed(8, 10, 13, 60, colours, colours);
  spec.Title(ui::TitlePos::kTopLeft, " Browser Commands ")
      .Title(ui::TitlePos::kTopRight, " ^ = Control Key ")
      .Title(ui::TitlePos::kBottomCentre, " spacebar to exit ");
  {
    ui::CountedWindow w(console.windows(), ctx.open_windows, spec);
    for (const HelpRow& r : kBrowserCommands) w->Write(r.row, 2, r.text);
    // The key that closes the window is taken: it is no command of the browser.
    for (ui::Event e = console.NextEvent(); e.kind != ui::EventKind::kEnd; e = console.NextEvent())
      if (e.kind == ui::EventKind::kKey || (e.kind == ui::EventKind::kMouse && e.mouse.pressed))
        break;
  }
  console.ShowMouse();
}

// The open failure as the browser reports it.
std::string OpenFailureText(platform::DosError error, const std::string& path) {
  // Shortened for the message only; the path that was tried is untouched.
  const std::string shown = ShownPath(path, 40);
  switch (error) {
    case platform::DosError::kFileNotFound:
      return "File not found: " + shown;
    case platform::DosError::kAccessDenied:
      return "Access denied: " + shown;
    default:
      return "Cannot read " + shown;
  }
}

}  // namespace

FileScreenContext FileContextOf(session::Context& ctx) {
  // The values are listed in the order of FileScreenContext's fields, so a new field must be put
  // at the same place in both. Directories, colours and rights are copied as they are now, while
  // the window count and the status line function refer back to ctx: the result must not outlive
  // it.
  return {ctx.console(),
          &ctx.s.OpenWindows,
          ctx.s.ExportDir,
          ctx.s.ProgramDir,
          ctx.env.current_dir,
          ui::MakeAttr(ctx.s.ForeColour, ctx.s.BackColour),
          session::StatusAttr(ctx.s),
          session::RightsOf(ctx.s),
          [&ctx] { session::ShowStatusLine(ctx); }};
}

std::string ShownPath(std::string_view path, std::size_t width) {
  if (path.size() <= width) return std::string(path);
  // With three columns or fewer there is no room for the dots and a character of the path, so only
  // the end of the path is given.
  if (width <= 3) return std::string(path.substr(path.size() - width));
  // The dots count towards the width: a path of 50 characters in 40 columns becomes "..." and its
  // last 37 characters.
  return "..." + std::string(path.substr(path.size() - (width - 3)));
}

void ViewFile(const FileScreenContext& ctx, const std::string& path) {
  ui::Console& console = ctx.console;
  console.ShowMouse();
  ui::BrowserSpec spec;
  ui::FileBrowser browser(spec);
  for (int key : {ui::key::kEsc, ui::key::kF10, kAltX, ui::key::kCloseCommand})
    browser.AddBinding(key, kExitCode);
  browser.AddBinding(ui::key::kF1, kHelpCode);
  browser.SetWritePolicy(BlockWritePolicy(ctx));
  // Taken before anything is drawn, so that it holds the screen the caller had.
  const ui::Screen::Snapshot saved = console.screen().Save();
  // A directory is never handed to the browser: it is reported as access denied, and Open runs
  // only for other paths.
  const platform::DosError opened =
      platform::Files().IsDirectory(path) ? platform::DosError::kAccessDenied : browser.Open(path);
  if (opened == platform::DosError::kNone) {
    std::string status = ShownPath(path, 40);
    // Padding the path to 40 characters keeps the F1 text at the same column for short and long
    // paths; the second resize pads or cuts the line to the screen's width.
    status.resize(40, ' ');
    status += "                              F1 = Help";
    status.resize(console.screen().cols(), ' ');
    console.screen().Write(1, 1, status, spec.bar);
    while (browser.Run(console) == kHelpCode) ShowBrowserCommands(ctx);
    browser.Close();
  }
  // Restored before the message box and the row 25 text are written, since restoring afterwards
  // would wipe them out.
  console.screen().Restore(saved);
  // Reached when the open failed and also when the browser opened the file but showed nothing.
  // Both leave the text on row 25; only the failed open gets a message box.
  if (!browser.ShowedSomething()) {
    if (opened != platform::DosError::kNone) ui::MessageBox(console, OpenFailureText(opened, path));
    WriteRow25(ctx, "No matching files found");
  }
}

void ViewAsciiFiles(const FileScreenContext& ctx) {
  ui::Console& console = ctx.console;
  console.HideMouse();
  const std::string dir = UsableExportDir(ctx);
  if (dir.empty()) return;
  WriteRow25(ctx, kViewerHelpLine);
  ui::DirPickSpec pick;
  pick.dir = dir;
  pick.mask = "*.DOC *.TXT *.TIX *.";
  pick.attributes = 0x2E;
  pick.left = 6, pick.top = 12, pick.right = 75, pick.bottom = 20;
  pick.frame_style = 3;
  const ui::DirPickResult chosen = ui::RunDirPickList(console, pick);
  if (chosen.outcome != ui::DirPickResult::Outcome::kChosen) return;
  // Looked up again because the file may have gone while the list was on screen; in that case
  // nothing is shown.
  if (platform::Files().Exists(chosen.path)) ViewFile(ctx, chosen.path);
}

void ShowHelp(const FileScreenContext& ctx) {
  std::string path;
  // The first hit wins, so a help file in the current directory hides the one beside the program.
  // An empty directory, or a directory that bears the help file's name, is passed over and the
  // search goes on.
  for (const std::string& dir : {ctx.current_dir, ctx.program_dir}) {
    const std::string candidate = platform::JoinPath(dir, kHelpFileName);
    if (!dir.empty() && platform::Files().Exists(candidate) &&
        !platform::Files().IsDirectory(candidate)) {
      path = candidate;
      break;
    }
  }
  if (!path.empty()) {
    ViewFile(ctx, path);
    // ViewFile can leave its own text on row 25, so the session's status line is drawn again.
    ctx.show_status_line();
    return;
  }
  ui::CountedWindow w(ctx.console.windows(), ctx.open_windows,
                      ui::WindowSpec::Framed(15, 10, 4, 40, kRed, kRed));
  w->WriteCentred(1, "Error. TOMONET.HLP not found.");
  w->WriteCentred(2, "Press any key to continue");
  ui::WaitKey(ctx.console);
}

void DeleteTixFile(const FileScreenContext& ctx) {
  ui::Console& console = ctx.console;
  console.HideMouse();
  const std::string dir = UsableExportDir(ctx);
  if (dir.empty()) return;
  WriteRow25(ctx, std::string(" \x1B\x18\x19\x1A") + kZapHelpTail);
  // Declared outside the block so that the choice outlives the explaining window, which is gone
  // before anything is deleted.
  ui::DirPickResult chosen;
  {
    ui::WindowSpec spec = ui::WindowSpec::Framed(12, 5, 10, 33, ui::kGreyOnRed, ui::kGreyOnRed);
    ui::CountedWindow w(console.windows(), ctx.open_windows, spec);
    for (int i = 0; i < 7; ++i)
      if (*kZapText[i] != '\0') w->WriteCentred(i + 1, kZapText[i]);
    ui::DirPickSpec pick;
    pick.dir = dir;
    pick.mask = "*.TIX";
    // Every attribute but the directory bits: the user deletes in their own export directory
    // only, never by stepping into another one (another user's TIX files).
    pick.attributes = ui::kAttrAll & ~(ui::kAttrDirectory | ui::kAttrVolumeOrDirectory);
    pick.left = 42, pick.top = 11, pick.right = 75, pick.bottom = 21;
    pick.frame_style = 3;
    pick.title = " *. TIX on " + dir + " ";
    pick.status_box = true;
    chosen = ui::RunDirPickList(console, pick);
  }
  // Besides the attribute filter, the directory of the choice must equal the one the list started
  // in, character for character; dir has no final slash here, and a choice from elsewhere deletes
  // nothing.
  if (chosen.outcome != ui::DirPickResult::Outcome::kChosen || chosen.dir != dir) return;
  // The whole path as chosen: on a file system that tells case, the name upper-cased could
  // be another file.
  if (platform::Files().Exists(chosen.path) && !platform::Files().IsDirectory(chosen.path))
    platform::Files().Remove(chosen.path);
}

void ShellToCommandInterpreter(session::Context& ctx) {
  // The database is closed before the interpreter takes over, and the session's pointer is cleared
  // so that the closed handle is not used again.
  store::FileblockClose(ctx.s.DbFile);
  ctx.s.DbFile = nullptr;
  ui::Console& console = ctx.console();
  // Remembered because the pointer is hidden for the shell; it comes back only if it was visible
  // before.
  const bool mouse = console.mouse_shown();
  console.HideMouse();
  console.Suspend();
  // An interpreter supplied by the environment takes the place of the built-in one. The call must
  // stand between Suspend and Resume, as the error window below needs the console back.
  const int result =
      ctx.env.command_interpreter ? ctx.env.command_interpreter() : RunCommandInterpreter();
  console.Resume();
  if (mouse) console.ShowMouse();
  if (result != 0) {
    ui::WindowSpec spec = ui::WindowSpec::Framed(14, 20, 6, 40, kRed, kRed);
    spec.title = kRedBorder;
    spec.Title(ui::TitlePos::kBottomCentre, "Press any key");
    session::CountedWindow w(ctx, spec);
    w->WriteCentred(2, "Error executing DOS shell");
    w->WriteCentred(3, "DOS error code: " + std::to_string(result));
    ui::WaitKey(console);
  }
}

}  // namespace tomo::services
