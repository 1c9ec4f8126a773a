/*
 * Opens or creates the security fileblock, changes its slots one at a time and decides who may
 * change it. Each write holds the fileblock lock through SecurityWriteLock for a single slot.
 * Insert takes the lock itself, while rewrite, erase and a user's own update go through
 * ChangeUnderLock, which hands them the slot as it stands under the lock. The permission checks
 * are separate: the write functions do not call them. They ask an Identity, which SystemIdentity
 * fills with the system's answers.
 */
#include "admin/security_db.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/file_system.h"

namespace tomo::admin {
namespace {

// The one key of TOMOSEC.IX: never filled, it only makes the pair a valid fileblock.
constexpr std::uint8_t kUnusedKeyLength = 12;

std::string DataFileName(const std::string& name) {
  return name + ".DAT";
}

// Only a to z change, whatever the locale; bytes above 0x7F stay as they are.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Without a lookup function or a name the number is shown, as in "uid 1000".
std::string UserLabel(const Identity& identity, std::uint32_t uid) {
  std::string name = identity.user_name ? identity.user_name(uid) : std::string();
  return name.empty() ? "uid " + std::to_string(uid) : name;
}

// A change of one stored slot: the write lock taken, the slot read again under it (another
// station may have changed or erased it meanwhile), change given the current record, the lock
// released. change returns 0 or the error of its store call; the first error is the result.
int ChangeUnderLock(store::Fileblock* file, store::RecNo number, LockRetry& retry,
                    const std::function<int(SecurityRecord& current)>& change) {
  SecurityWriteLock lock(file, retry);
  if (lock.error() != 0) return lock.error();
  SecurityRecord current;
  // A failed read never reaches change, so nothing is written from an empty record. The store's
  // error is fetched here because Release makes another store call.
  const int error =
      ReadSecurityRecord(file, number, &current) ? change(current) : store::IsamError();
  const int unlock_error = lock.Release();
  return error != 0 ? error : unlock_error;
}

// The record is a copy, so clearing its mark leaves the caller's alone. This takes no lock; it
// must run inside ChangeUnderLock.
int WriteLive(store::Fileblock* file, store::RecNo number, SecurityRecord record) {
  record.DeleteMark = 0;
  const SecurityBytes bytes = record.ToBytes();
  store::RecordWrite(file, number, bytes.data(), true);
  return store::IsamError();
}

}  // namespace

std::string SecurityDbName(const std::optional<std::string>& directory) {
  if (!directory) return kSecurityBaseName;
  std::string dir = AsciiUpper(*directory);
  // The empty test guards back() and turns an empty directory into the root: "" gives "/TOMOSEC",
  // and "data/net" gives "DATA/NET/TOMOSEC".
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir + kSecurityBaseName;
}

SecurityWriteLock::SecurityWriteLock(store::Fileblock* file, LockRetry& retry) : file_(file) {
  if (file_ == nullptr) {
    error_ = kNoSecurityFile;
    return;
  }
  do {
    store::FileblockLock(file_);
  } while (retry.Again());
  error_ = store::IsamError();
  locked_ = error_ == 0;
}

// The unlock's error is lost here, so a writer that must report it calls Release itself.
SecurityWriteLock::~SecurityWriteLock() {
  Release();
}

// The flag is cleared before the unlock, so a second call, or the destructor after an explicit
// Release, does nothing and answers 0. A failed unlock is not repeated either.
int SecurityWriteLock::Release() {
  if (!locked_) return 0;
  locked_ = false;
  store::FileblockUnlock(file_);
  return store::IsamError();
}

void OpenSecurityFileblock(store::Fileblock*& file, const std::string& name) {
  store::FileblockOpenWithLength(file, name, kSecurityRecordLength, false, false, false, true);
}

SecurityOpen OpenSecurityDb(const std::string& name, LockRetry& retry, store::Fileblock*& file) {
  file = nullptr;
  bool created = false;
  // The data file alone decides: an index file without it still leads to the create.
  if (!platform::Files().Exists(DataFileName(name))) {
    store::KeyDescriptors keys{};
    keys[0] = {kUnusedKeyLength, 0};
    store::FileblockCreate(name, kSecurityRecordLength, 1, keys);
    // Another station may have made it since the check: the store never makes it twice, and
    // that one is opened (its open waits until the maker is done).
    created = store::IsamSucceeded();
    if (!created && !platform::Files().Exists(DataFileName(name))) {
      return SecurityOpen::kCreateFailed;
    }
  }
  // Opening into a local keeps the caller's pointer null on every failure.
  store::Fileblock* opened = nullptr;
  do {
    OpenSecurityFileblock(opened, name);
  } while (retry.Again());
  if (!store::IsamSucceeded()) {
    // A conflict that outlasted the retries is told apart from other failures, so the caller can
    // say that the database is busy.
    return store::IsamLockConflict() ? SecurityOpen::kLocked : SecurityOpen::kOpenFailed;
  }
  file = opened;
  return created ? SecurityOpen::kCreated : SecurityOpen::kOpened;
}

int InsertSecurityRecord(store::Fileblock* file, const SecurityRecord& record, LockRetry& retry,
                         store::RecNo* number) {
  SecurityWriteLock lock(file, retry);
  if (lock.error() != 0) return lock.error();
  SecurityRecord live = record;
  live.DeleteMark = 0;
  const SecurityBytes bytes = live.ToBytes();
  store::RecNo n = 0;
  store::RecordInsert(file, n, bytes.data());
  // Fetched before Release, whose unlock is a store call with an error of its own.
  const int error = store::IsamError();
  const int unlock_error = lock.Release();
  // The caller's number is set only when both the insert and the unlock succeeded; otherwise it
  // keeps its old value.
  if (error == 0 && unlock_error == 0 && number != nullptr) *number = n;
  return error != 0 ? error : unlock_error;
}

int RewriteSecurityRecord(store::Fileblock* file, store::RecNo number, const SecurityRecord& record,
                          LockRetry& retry) {
  return ChangeUnderLock(file, number, retry, [&](SecurityRecord& current) {
    // Writing an erased slot would make a live record of a link of the erased chain.
    if (!current.IsLive()) return kSlotNotLive;
    // The whole slot is replaced by the caller's record; current serves only for the check above.
    return WriteLive(file, number, record);
  });
}

int EraseSecurityRecord(store::Fileblock* file, store::RecNo number, LockRetry& retry) {
  // Erasing a slot twice would link it into the erased chain twice.
  return ChangeUnderLock(file, number, retry, [&](SecurityRecord& current) {
    if (!current.IsLive()) return 0;
    store::RecordErase(file, number);
    return store::IsamError();
  });
}

int UpdateOwnDefaults(store::Fileblock* file, store::RecNo number, std::string_view user_name,
                      const std::optional<std::string>& password,
                      const std::optional<std::string>& export_dir, LockRetry& retry) {
  return ChangeUnderLock(file, number, retry, [&](SecurityRecord& current) {
    if (!current.IsLive()) return kSlotNotLive;
    if (ComparisonForm(current.UserName) != ComparisonForm(user_name)) return kNotThisUser;
    // An absent value keeps the stored one, while a present but empty string replaces it.
    if (password) current.Password = *password;
    if (export_dir) current.ExportDir = *export_dir;
    return WriteLive(file, number, current);
  });
}

Identity SystemIdentity() {
  Identity id;
  id.current_user = [] { return static_cast<std::uint32_t>(::geteuid()); };
  id.file_owner = [](const std::string& path) -> std::optional<std::uint32_t> {
    struct stat st {};
    // stat follows a symbolic link, so the owner told is that of the link's target.
    if (::stat(platform::Files().Resolve(path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(st.st_uid);
  };
  id.file_access = [](const std::string& path) -> std::optional<platform::FileAccess> {
    platform::FileAccess access;
    if (platform::Files().AccessOf(path, &access) != platform::DosError::kNone) return std::nullopt;
    return access;
  };
  id.in_group = [](std::uint32_t gid) {
    // The effective group is tested separately because getgroups need not list it.
    if (static_cast<std::uint32_t>(::getegid()) == gid) return true;
    // With size 0 the call only counts the groups; a failure, -1, is taken as none, so the vector
    // never gets a negative size.
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
    const int got = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
           groups.begin() + std::max(got, 0);
  };
  id.user_name = [](std::uint32_t uid) -> std::string {
    // The name found points into this buffer, so it is copied into the returned string. An entry
    // too long for the buffer makes the lookup fail and yields an empty name.
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // An unknown uid is not an error: the call returns 0 and leaves found null, so both are
    // tested.
    if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
      return {};
    }
    return found->pw_name;
  };
  return id;
}

// The current_user function must be set, and file_owner too unless root is running: calling an
// empty std::function throws. An owner that cannot be told counts as a refusal.
bool MayChangeSecurityDb(const Identity& identity, const std::string& name, std::string* refusal) {
  const std::uint32_t me = identity.current_user();
  if (me == kRootUid) return true;
  const std::string file = platform::BaseName(DataFileName(name));
  const std::optional<std::uint32_t> owner = identity.file_owner(DataFileName(name));
  if (owner && *owner == me) return true;
  if (refusal != nullptr) {
    // Root is named once when it is the owner.
    const std::string others = owner && *owner == kRootUid ? "," : ", or root";
    *refusal = owner ? "Only " + UserLabel(identity, *owner) + ", the owner of " + file + others +
                           " may change this security database."
                     : "The owner of " + file +
                           " cannot be determined: only root may change this security database.";
  }
  return false;
}

bool MayAdministerSecurityDb(const Identity& identity, const std::string& name,
                             std::string* refusal) {
  if (identity.file_access && identity.in_group) {
    const std::optional<platform::FileAccess> access = identity.file_access(DataFileName(name));
    // The mask keeps the bits for others: mode 0660 gives 0 and goes on to the group test, while
    // 0664 gives 4 and falls through to the owner rule.
    if (access && (access->mode & 0007) == 0 && identity.in_group(access->group)) return true;
  }
  return MayChangeSecurityDb(identity, name, refusal);
}

}  // namespace tomo::admin
