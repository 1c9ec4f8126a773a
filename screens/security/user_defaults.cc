#include "screens/security/user_defaults.h"

#include "admin/export_dir_rule.h"
#include "admin/security_db.h"
#include "admin/security_record.h"
#include "platform/file_system.h"
#include "records/bibrecord.h"
#include "store/isam.h"
#include "ui/colours.h"
#include "ui/line_form.h"
#include "ui/message.h"
#include "ui/window.h"

namespace tomo::security {
namespace {

constexpr ui::Attr kBody = ui::kWhiteOnBlue;
constexpr ui::Attr kTitle = ui::kGreyOnBlue;
constexpr std::size_t kExportDirMax = 40;
// Row 4 when a confirmed path is asked again because, with its final "/", it would fill all
// 40 characters of the stored directory.
constexpr std::string_view kPathTooLong = "Too long: 39 characters at most, the final / included.";
constexpr int kPasswordWidth = 11;
constexpr std::string_view kRefusedKey = "Press any key to enter another path";

std::string ReadField(int col, int row, int width, char picture) {
  std::string text;
  ui::FormReset(0x70, 0x1F, ' ', true);
  ui::FormAddField(col, row, width, 3, &text, picture);
  int last = 0;
  ui::FormRun(&last);
  return text;
}

bool IsYes(const std::string& answer) {
  return answer == "Y" || answer == "y";
}

// The whole interior row: a centred " Export to [...] (y/n)?" reaches past 55 columns.
void ClearRow(ui::Window& w, int row) {
  w.ClearRow(row);
}

// Asks for the new password twice until both entries are equal and not empty. False when
// the input ended first.
bool AskNewPassword(ui::Console& console, ui::Window& w, std::optional<std::string>& password) {
  while (!console.ended()) {
    ClearRow(w, 2);
    w.Write(2, 2, "Enter new password: ");
    const std::string first = ReadField(33, 14, kPasswordWidth, 'H');
    w.Write(2, 2, std::string(30, ' '));
    w.Write(2, 2, "       Enter again: ");
    const std::string second = ReadField(33, 14, kPasswordWidth, 'H');
    if (first == second && !first.empty()) {
      password = first;
      return true;
    }
  }
  return false;
}

// Asks for the new export directory until it is confirmed and shorter than 40 characters. A
// directory that may not be an export directory is refused with its reason and asked again.
bool AskNewExportDir(ui::Console& console, ui::Window& w, const std::string& program_dir,
                     std::string& export_dir, std::optional<std::string>& stored_dir) {
  bool too_long = false;
  while (!console.ended()) {
    ClearRow(w, 2);
    ClearRow(w, 3);
    ClearRow(w, 4);
    if (too_long) w.Write(4, 2, kPathTooLong);
    w.Write(2, 2, "Was: " + export_dir);
    w.Write(3, 2, "Enter new path: ");
    std::string dir = records::KeyUpperCase(ReadField(29, 15, 40, 'L'));
    if (dir.size() > kExportDirMax) dir.resize(kExportDirMax);
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (dir.size() > kExportDirMax) dir.resize(kExportDirMax);
    if (const std::string_view why = admin::ExportDirRefusal(dir, program_dir); !why.empty()) {
      ClearRow(w, 2);
      ClearRow(w, 3);
      w.WriteCentred(2, why);
      w.WriteCentred(3, kRefusedKey);
      console.ReadKey();
      continue;
    }
    export_dir = dir;
    ClearRow(w, 2);
    ClearRow(w, 3);
    w.WriteCentred(2, " Export to [" + export_dir + "] (y/n)?");
    int key = console.ReadKey();
    stored_dir = admin::NormalizeExportDir(export_dir);
    const bool yes = key == 'Y' || key == 'y';
    too_long = yes && export_dir.size() >= kExportDirMax;
    if (yes && !too_long) {
      ClearRow(w, 4);
      return true;
    }
  }
  return false;
}

}  // namespace

void ChangeUserDefaults(DefaultsContext& ctx, const std::string& user_name,
                        std::string& export_dir) {
  ui::Console& console = *ctx.console;
  ui::WindowSpec spec = ui::WindowSpec::Framed(12, 8, 6, 64, kBody, kBody);
  spec.title = kTitle;
  spec.Title(ui::TitlePos::kTopCentre, " Change User Defaults ");
  ui::CountedWindow w(console.windows(), ctx.open_windows, spec);

  const std::string base = platform::JoinPath(ctx.current_dir, admin::kSecurityBaseName);
  store::Fileblock* file = nullptr;
  if (platform::Files().Exists(base + ".DAT")) {
    admin::OpenSecurityFileblock(file, base);  // a file of other records: 10010
    if (!store::IsamSucceeded() && !store::IsamLockConflict())
      ctx.fatal("Opening Security Database", store::IsamError());
  }
  // Record numbers start at 1: 0 is "not found".
  const store::RecNo number =
      file ? admin::FindSecurityRecord(file, user_name).value_or(0) : store::RecNo{0};
  admin::SecurityRecord record;
  if (number == 0 || !admin::ReadSecurityRecord(file, number, &record)) {
    w->Write(2, 2, "Security Record Not Found");
  } else {
    // Only what the user changed is written, into the slot as it is stored when the lock is
    // held (admin::UpdateOwnDefaults).
    std::optional<std::string> password, stored_dir;
    ClearRow(*w, 2);
    w->Write(2, 2, "Change password (y/n)? ");
    if (IsYes(ReadField(35, 14, 1, 'L'))) AskNewPassword(console, *w, password);
    ClearRow(*w, 2);
    w->Write(2, 2, "Change export directory (y/n)? ");
    if (!console.ended() && IsYes(ReadField(43, 14, 1, 'L')))
      AskNewExportDir(console, *w, ctx.program_dir, export_dir, stored_dir);
    if ((password || stored_dir) && !console.ended()) {
      admin::LockRetry retry(ctx.ask_try_again);
      retry.SetWaitNotice(ctx.lock_wait_notice);
      const int error =
          admin::UpdateOwnDefaults(file, number, user_name, password, stored_dir, retry);
      ClearRow(*w, 2);
      w->WriteCentred(2, error == 0 ? "Security updated." : "Problem. No change was made");
    }
  }
  if (file != nullptr) store::FileblockClose(file);
  w->SetTitle(ui::TitlePos::kBottomCentre, "Press any key ");
  ui::WaitKey(console);
}

}  // namespace tomo::security
