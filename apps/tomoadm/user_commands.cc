#include "apps/tomoadm/user_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "admin/export_dir_rule.h"
#include "apps/tomoadm/admin_console.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "store/isam.h"
#include "ui/cp437.h"

namespace tomo::admin {
namespace {

constexpr std::int64_t kPoolBytes = 30000;  // as tomoadm: all free memory but 30000 bytes kept
constexpr const char* kAddUsage = "usage: tomotool adduser DIRECTORY NAME STAMP LEVEL [EXPORTDIR]";
constexpr const char* kUsersUsage = "usage: tomotool users DIRECTORY";

std::string StoreReason(int error) {
  return "store error " + std::to_string(error) + ": " + store::IsamErrorText(error);
}

// The store in network mode for one command, ended with it (closing every fileblock).
class SharedStore {
 public:
  SharedStore() {
    store::BTInitIsam(1, platform::FreeMemory() - kPoolBytes, false);
    ok_ = store::IsamSucceeded();
    error_ = store::IsamError();
  }
  ~SharedStore() {
    if (ok_) store::IsamShutdown();
  }
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;
  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  bool ok_ = false;
  int error_ = 0;
};

// A stored name or stamp as the terminal shows it: in capitals, as UTF-8.
std::string Shown(const std::string& cp437) {
  return ui::Cp437ToUtf8(ComparisonForm(cp437));
}

int Fail(std::ostream& err, const std::string& message) {
  err << "tomotool: " << message << "\n";
  return kToolExitFailed;
}

int Usage(std::ostream& err, const std::string& message, const char* usage) {
  err << "tomotool: " << message << "\n" << usage << "\n";
  return kToolExitUsage;
}

// The typed fields checked against tomoadm's limits; the complaint, or empty when all fit.
std::string CheckFields(const std::string& name, const std::string& password,
                        const std::string& stamp, const std::string& level,
                        const std::string& export_dir) {
  if (name.empty() || name.size() > kMaxUserName) return "NAME must have 1 to 12 characters";
  if (password.size() > kMaxPassword) return "the password may have at most 11 characters";
  if (stamp.size() > kMaxUserStamp) return "STAMP may have at most 3 characters";
  if (!LevelIsValid(ParseLevel(level))) return "LEVEL must be 1, 2, 3, 4 or 5";
  if (export_dir.size() > kMaxTypedExportDir) return "EXPORTDIR may have at most 39 characters";
  return {};
}

// The password line: from a terminal asked for and typed without echo, otherwise the first line
// of the input without its line end.
std::optional<std::string> ReadPassword(std::istream& in, std::ostream& err, int in_terminal_fd) {
  if (in_terminal_fd < 0) {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  AdminConsole console({in, err, false, in_terminal_fd});
  console.Write("Password: ");
  return console.ReadHiddenLine();
}

// InsertUniqueUser's answer when a live record already carries the name.
constexpr int kNameTaken = -1;

// Adds the record unless its name is taken, looking and adding under one fileblock lock so
// two scripts cannot add the same user at once. 0 and the new number, kNameTaken and the
// existing record's number, or the store's error number.
int InsertUniqueUser(store::Fileblock* file, const SecurityRecord& record, LockRetry& retry,
                     store::RecNo* number) {
  SecurityWriteLock lock(file, retry);
  if (lock.error() != 0) return lock.error();
  if (std::optional<store::RecNo> existing = FindSecurityRecord(file, record.UserName)) {
    *number = *existing;
    return kNameTaken;
  }
  const SecurityBytes bytes = record.ToBytes();
  store::RecordInsert(file, *number, bytes.data());
  const int error = store::IsamError();
  const int unlock_error = lock.Release();
  return error != 0 ? error : unlock_error;
}

}  // namespace

int RunAddUser(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err, const Identity& identity, int in_terminal_fd) {
  if (args.size() < 4 || args.size() > 5) {
    return Usage(err, "adduser takes DIRECTORY NAME STAMP LEVEL [EXPORTDIR]", kAddUsage);
  }
  // Name, stamp and password arrive as UTF-8 and are held, counted and compared in code page
  // 437, as the log-in screen reads them; the export directory is a path and stays as typed.
  const std::string name = ui::Utf8ToCp437(args[1]);
  const std::string stamp = ui::Utf8ToCp437(args[2]);
  const std::string& level = args[3];
  const std::string export_dir = args.size() == 5 ? args[4] : std::string();
  std::optional<std::string> password = ReadPassword(in, err, in_terminal_fd);
  if (!password) {
    return Usage(err, "adduser reads the password as one line of standard input", kAddUsage);
  }
  password = ui::Utf8ToCp437(*password);
  if (std::string complaint = CheckFields(name, *password, stamp, level, export_dir);
      !complaint.empty()) {
    return Usage(err, complaint, kAddUsage);
  }
  // The security database's directory is the installation's: its network databases lie there.
  if (const std::string_view why = ExportDirRefusal(export_dir, args[0]);
      !export_dir.empty() && !why.empty()) {
    return Fail(err, "EXPORTDIR " + export_dir + ": " + std::string(why));
  }

  SharedStore started;
  if (!started.ok())
    return Fail(err, "the store cannot be started: " + StoreReason(started.error()));
  const std::string db = SecurityDbName(args[0]);
  LockRetry retry;  // no one to ask: give up after the silent retries
  store::Fileblock* file = nullptr;
  switch (OpenSecurityDb(db, retry, file)) {
    case SecurityOpen::kCreateFailed:
      return Fail(err, "cannot create " + db + ": " + StoreReason(store::IsamError()));
    case SecurityOpen::kLocked:
    case SecurityOpen::kOpenFailed:
      return Fail(err, "cannot open " + db + ": " + StoreReason(store::IsamError()));
    case SecurityOpen::kOpened:
    case SecurityOpen::kCreated:
      break;
  }
  if (std::string refusal; !MayAdministerSecurityDb(identity, db, &refusal)) {
    return Fail(err, refusal);
  }
  const SecurityRecord record =
      MakeSecurityRecord(name, *password, stamp, ParseLevel(level), export_dir);
  store::RecNo number = 0;
  if (int error = InsertUniqueUser(file, record, retry, &number); error == kNameTaken) {
    return Fail(err, "user " + Shown(name) + " already exists (user record " +
                         std::to_string(number) + ")");
  } else if (error != 0) {
    return Fail(err, "cannot add " + Shown(name) + ": " + StoreReason(error));
  }
  out << "added " << Shown(record.UserName) << " as user record " << number << "\n";
  return kToolExitOk;
}

int RunListUsers(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return Usage(err, "users takes DIRECTORY", kUsersUsage);
  const std::string db = SecurityDbName(args[0]);
  if (!platform::Files().Exists(db + ".DAT")) {
    return Fail(err, "no security database: " + db + ".DAT does not exist");
  }
  SharedStore started;
  if (!started.ok())
    return Fail(err, "the store cannot be started: " + StoreReason(started.error()));
  LockRetry retry;
  store::Fileblock* file = nullptr;
  if (OpenSecurityDb(db, retry, file) != SecurityOpen::kOpened) {
    return Fail(err, "cannot open " + db + ": " + StoreReason(store::IsamError()));
  }
  const std::int32_t slots = store::RecordSlots(file);
  if (!store::IsamSucceeded()) {
    return Fail(err, "cannot read " + db + ": " + StoreReason(store::IsamError()));
  }
  for (store::RecNo n = 1; n < slots; ++n) {
    SecurityRecord r;
    if (!ReadSecurityRecord(file, n, &r)) {
      return Fail(err, "cannot read user record " + std::to_string(n) + ": " +
                           StoreReason(store::IsamError()));
    }
    if (!r.IsLive()) continue;
    out << n << '\t' << Shown(r.UserName) << '\t' << Shown(r.UserStamp) << '\t' << r.Level << '\t'
        << r.ExportDir << '\n';
  }
  return kToolExitOk;
}

}  // namespace tomo::admin
