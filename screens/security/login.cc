#include "screens/security/login.h"

#include <algorithm>
#include <array>
#include <optional>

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

constexpr std::array<std::string_view, 5> kRightsTexts = {
    "Rights: Read-Only. Limited export.",           "Rights: Add records. NO edit/delete",
    "Rights: Add. Edit/Delete records you create.", "Rights: Add/Edit/Delete any records",
    "Rights: Unlimited. Create/Delete databases.",
};

constexpr std::array<std::string_view, 4> kMissingSecurityLines = {
    "TOMO security file (TOMOSEC.DAT) can not be located.",
    "Please notify your LAN adminstrator",
    "Read-only access is all that may be granted.",
    "Press any key to continue",
};

// Shown in the validation box when the security database's permissions refuse this user: an
// installation for several Unix users that tomonet was not installed into.
constexpr std::array<std::string_view, 6> kRefusedSecurityLines = {
    "TOMO security file (TOMOSEC.DAT) can not be opened:",
    "access denied. For several users, tomonet must run",
    "set-group-id to the group of the shared files",
    "(see INSTALL.md). Please notify your LAN adminstrator",
    "Read-only access is all that may be granted.",
    "Press any key to continue",
};

constexpr ui::Attr kLoginColours = ui::MakeAttr(11, 1);
constexpr ui::Attr kFieldEditColour = 0x70;
constexpr ui::Attr kFieldDoneColour = 0x1F;
constexpr int kFieldCol = 36, kFieldRow = 16;
constexpr std::size_t kExportDirMax = 40;
// Room for the export path on the confirmation's line 3 (53 columns inside the box) and on
// the Error Report's line 2, which is at most 40 characters with "Can not locate " and
// " directory on": a longer path loses its start, not its end.
constexpr std::size_t kConfirmPathWidth = 53 - 16;
constexpr std::size_t kReportLineWidth = 40;
constexpr std::size_t kReportPathWidth = kReportLineWidth - 15 - 13;
constexpr int kIncorrectPauseMs = 500;

bool SecurityFileExists(const std::string& base) {
  auto& fs = platform::Files();
  const std::string dat = base + ".DAT";
  return fs.Exists(dat) && !fs.IsDirectory(dat);
}

std::string ReadField(int width, char picture) {
  std::string text;
  ui::FormReset(kFieldEditColour, kFieldDoneColour, ' ', true);
  ui::FormAddField(kFieldCol, kFieldRow, width, 3, &text, picture);
  int last = 0;
  ui::FormRun(&last);
  return text;
}

void ShowRefusedSecurityFile(LoginContext& ctx, ui::Window& box) {
  for (int row = 2; row <= 10; ++row) box.ClearRow(row);
  for (std::size_t i = 0; i < kRefusedSecurityLines.size(); ++i) {
    const int row = static_cast<int>(i) + (i + 1 < kRefusedSecurityLines.size() ? 2 : 4);
    box.WriteCentred(row, kRefusedSecurityLines[i]);
  }
  ui::WaitKey(*ctx.console);
}

// The lookup and password loop with the security database open; fills fields on success.
void VerifyUser(LoginContext& ctx, store::Fileblock* file, ui::Window& box, LoginFields& fields) {
  const auto number = admin::FindSecurityRecord(file, fields.UserName);
  if (!number) return;
  admin::SecurityRecord record;
  if (!admin::ReadSecurityRecord(file, *number, &record)) return;
  int wrong = 0;
  while (true) {
    box.ClearRow(4);
    box.WriteCentred(4, "Enter TOMO/NET password");
    const std::string typed = ReadField(11, 'H');
    if (typed.empty()) return;
    if (admin::PasswordMatches(record, typed)) break;
    ++wrong;
    box.WriteCentred(6, "         Incorrect!         ");
    if (ctx.pause) ctx.pause(kIncorrectPauseMs);
    box.WriteCentred(6, std::string(35, ' '));
    if (wrong >= kMaxPasswordAttempts) return;
  }
  fields.UserStamp = admin::ComparisonForm(record.UserStamp).substr(0, 3);
  fields.UserLevel = record.Level;
  fields.ExportDir = SessionExportDir(record.ExportDir);
  const std::string_view refused = admin::ExportDirRefusal(fields.ExportDir, ctx.program_dir);
  for (int row = 2; row <= 8; ++row) box.Write(row, 2, std::string(50, ' '));
  box.WriteCentred(2, fields.UserStamp + " Verified.");
  box.WriteCentred(3,
                   "EXPORT PATH is: " + platform::FitPathLeft(fields.ExportDir, kConfirmPathWidth));
  box.WriteCentred(4, "Your security level is: " + std::to_string(fields.UserLevel));
  if (!refused.empty()) {
    box.WriteCentred(5, refused);
    fields.ExportDir.clear();
  }
  box.WriteCentred(6, RightsText(fields.UserLevel));
  box.WriteCentred(7, "You may change your password or Export");
  box.WriteCentred(8, "Path via the TOMO/NET Maintenance Menu");
  box.WriteCentred(10, "Press any key to begin");
  ui::WaitKey(*ctx.console);
  fields.UserName = admin::ComparisonForm(record.UserName);
}

}  // namespace

std::string_view RightsText(int level) {
  if (level < 1 || level > static_cast<int>(kRightsTexts.size())) return {};
  return kRightsTexts[level - 1];
}

std::string SessionExportDir(std::string_view stored) {
  std::string dir = records::KeyUpperCase(stored);
  if (dir.empty() || dir.back() != '/') dir += '/';
  if (dir.size() > kExportDirMax) dir.resize(kExportDirMax);
  return dir;
}

LoginFields ValidateUser(LoginContext& ctx) {
  LoginFields fields;
  ui::Console& console = *ctx.console;
  const std::string base = platform::JoinPath(ctx.current_dir, admin::kSecurityBaseName);
  if (!SecurityFileExists(base)) {
    console.screen().Clear();
    for (std::size_t i = 0; i < kMissingSecurityLines.size(); ++i)
      console.screen().Write(static_cast<int>(i) + 1, 1, kMissingSecurityLines[i], 0x07);
    ui::WaitKey(console);
    console.ReadKey();  // the plain console's key press is taken
    return fields;
  }

  console.HideMouse();
  console.screen().Fill(1, 1, console.screen().rows(), 80, 0xB1, 0x07);
  ui::ScopedWindow title(console.windows(),
                         ui::WindowSpec::Framed(1, 1, 4, 80, kLoginColours, kLoginColours));
  title->Write(1, 2, "TOMO/NET (NetWare)");
  title->Write(1, 63, "User Validation");
  ui::ScopedWindow box(console.windows(),
                       ui::WindowSpec::Framed(10, 15, 12, 55, kLoginColours, kLoginColours));
  ui::WindowCounter counted(ctx.open_windows, 2);
  box->WriteCentred(2, "Press RETURN now for READ-ONLY access");
  box->WriteCentred(4, "Enter your User Name");

  fields.UserName = ReadField(12, 'L');

  store::Fileblock* file = nullptr;
  // A file of other records is not a security database: the open refuses it (10010) before a
  // slot could overrun the record buffer.
  admin::OpenSecurityFileblock(file, base);
  if (store::IsamError() == store::err::kAccessDenied) {
    ShowRefusedSecurityFile(ctx, *box);
    fields.UserName.clear();
  } else if (!store::IsamSucceeded() && !store::IsamLockConflict()) {
    ctx.fatal("Error opening Security Database", store::IsamError());
  }
  if (file != nullptr && !fields.UserName.empty()) VerifyUser(ctx, file, *box, fields);
  store::FileblockCloseAll();
  return fields;
}

bool CheckExportDir(ui::Console& console, std::string_view path, int* open_windows) {
  std::string given(path.substr(0, std::min<std::size_t>(path.size(), kExportDirMax)));
  std::string dir = given;
  if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // A directory that came to hold the security database since the log-in (a link planted in
  // its place) is no export directory either.
  if (!dir.empty() && platform::Files().IsDirectory(dir) &&
      admin::ExportDirRefusal(dir, {}).empty())
    return true;

  constexpr ui::Attr kBody = ui::kWhiteOnRed, kFrame = ui::kGreyOnRed;
  ui::WindowSpec spec = ui::WindowSpec::Framed(9, 10, 8, 60, kBody, kFrame);
  spec.title = kBody;
  spec.Title(ui::TitlePos::kTopCentre, " Error Report ");
  spec.Title(ui::TitlePos::kBottomCentre, " press any key to continue ");
  ui::CountedWindow window(console.windows(), open_windows, spec);
  window->WriteCentred(
      2, "Can not locate " + platform::FitPathLeft(given, kReportPathWidth) + " directory on");
  window->WriteCentred(3, "your local drive. You must create this directory");
  window->WriteCentred(4, "(or change current data in user defaults) before");
  window->WriteCentred(5, "TOMO/NET can export data or view non-network files.");
  // The key is taken: left in the input it would dismiss the caller's next message at once,
  // or choose in the pick list that may follow.
  ui::WaitKey(console);
  if (!console.ended()) console.ReadKey();
  return false;
}

}  // namespace tomo::security
