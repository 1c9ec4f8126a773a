// Opening, creating and changing the security database TOMOSEC.DAT / TOMOSEC.IX.
//
// Sharing: every station opens the fileblock shared. Readers take no lock and read single
// records with NoLockCheck. A writer brackets each single write (RecordInsert, RecordWrite or
// RecordErase) with FileblockLock / FileblockUnlock and releases the lock at once. Lock
// conflicts (error kind 2) are retried by the lock-retry rule of LockRetry.
//
// Ownership: every TOMONET user needs write access to the files, so the permission bits cannot
// tell the administrator from the users. The administration programs therefore change an
// existing security database only for the operating-system user who owns TOMOSEC.DAT, or for
// root; a database they create belongs to whoever created it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "admin/security_record.h"
#include "platform/file_system.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::admin {

inline constexpr const char* kSecurityBaseName = "TOMOSEC";

// "TOMOSEC" without a directory; otherwise the directory ASCII upper-cased (the file layer
// finds it whatever its case), "/" appended unless it ends in one, then "TOMOSEC".
std::string SecurityDbName(const std::optional<std::string>& directory);

// The lock-retry rule of every program (store/lock_retry.h): 20 silent repeats, then the
// question given to it, or giving up without one.
using LockRetry = store::LockRetry;

// The fileblock lock of one write, taken under the lock-retry rule. error() is the store's
// error number of the lock (0 when held). Release() unlocks, which writes everything out, and
// gives the unlock's error number; the destructor releases a lock still held.
class SecurityWriteLock {
 public:
  SecurityWriteLock(store::Fileblock* file, LockRetry& retry);
  ~SecurityWriteLock();
  SecurityWriteLock(const SecurityWriteLock&) = delete;
  SecurityWriteLock& operator=(const SecurityWriteLock&) = delete;
  int error() const { return error_; }
  int Release();

 private:
  store::Fileblock* file_;
  bool locked_ = false;
  int error_ = 0;
};

// Rewrite of a slot that another station erased meanwhile (not a store error number).
inline constexpr int kSlotNotLive = 1;
// The store's error number when no fileblock is open (every store call would fail alike).
inline constexpr int kNoSecurityFile = store::err::kNotOpen;

enum class SecurityOpen { kOpened, kCreated, kLocked, kOpenFailed, kCreateFailed };

// Opens the security database `name` (a path without extension) shared, creating an empty one
// (record length 76, one key of length 12 without duplicates) when name.DAT does not exist.
// The open is repeated under the lock-retry rule. On kOpened / kCreated `file` is the open
// fileblock; otherwise it is null and IsamError() tells the store's reason.
SecurityOpen OpenSecurityDb(const std::string& name, LockRetry& retry, store::Fileblock*& file);

// The one open of the security database `name` (shared), with the store's record length pinned
// to the 76 bytes of a SecurityRecord: a data file of any other record length (a damaged
// header, a bibliographic database under that name) is refused with 10010 at the open and at
// every later header re-read, so no slot ever overruns a SecurityBytes buffer.
void OpenSecurityFileblock(store::Fileblock*& file, const std::string& name);

// The single writes, each under its own fileblock lock. They answer 0 when the write and the
// unlock succeeded, otherwise the store's first error number (the lock given up, the write
// refused, or the unlock failing to write out). InsertSecurityRecord stores the record live
// (DeleteMark 0) in the most recently emptied slot, or a new one, and gives its number.
// RewriteSecurityRecord and EraseSecurityRecord read the slot again under the lock: an erased
// slot belongs to the store's erased chain, so Rewrite refuses it (kSlotNotLive) and Erase
// leaves it alone (and answers 0).
int InsertSecurityRecord(store::Fileblock* file, const SecurityRecord& record, LockRetry& retry,
                         store::RecNo* number);
int RewriteSecurityRecord(store::Fileblock* file, store::RecNo number, const SecurityRecord& record,
                          LockRetry& retry);
int EraseSecurityRecord(store::Fileblock* file, store::RecNo number, LockRetry& retry);

// A user's change of their own password and export directory (TOMONET's maintenance item U).
// Under the lock the slot is read again: when it is no longer live (kSlotNotLive) or holds
// another user now (kNotThisUser: erased and reused meanwhile), nothing is written; otherwise
// only the given password and export directory are changed and every other field stays as
// stored, so an administrator's change made since the dialog began (a lowered level, a new
// stamp) is kept. Answers 0 or an error number as the single writes do.
inline constexpr int kNotThisUser = 2;
int UpdateOwnDefaults(store::Fileblock* file, store::RecNo number, std::string_view user_name,
                      const std::optional<std::string>& password,
                      const std::optional<std::string>& export_dir, LockRetry& retry);

// Who is running and who owns a file. Tests inject their own.
struct Identity {
  std::function<std::uint32_t()> current_user;
  // The owner of an existing file, or nothing when it cannot be told.
  std::function<std::optional<std::uint32_t>(const std::string& path)> file_owner;
  std::function<std::string(std::uint32_t uid)> user_name;
  // The group and permission bits of an existing file, or nothing (empty: never told).
  std::function<std::optional<platform::FileAccess>(const std::string& path)> file_access;
  // Whether the running user is a member of the group (empty: of none).
  std::function<bool(std::uint32_t gid)> in_group;
};
// The operating system's answers: the effective user, the owner of the resolved path.
Identity SystemIdentity();

inline constexpr std::uint32_t kRootUid = 0;

// Whether the running user may change the security database `name` (without extension):
// root always, otherwise only the owner of name.DAT. When not, *refusal is the plain
// explanation to show.
bool MayChangeSecurityDb(const Identity& identity, const std::string& name, std::string* refusal);
// tomotool's rule, the administrators' tool: as MayChangeSecurityDb, and also every member of
// the group of a security database shared through a group (its data file gives others
// nothing: scripts/install-shared.sh), whom the operating system lets write it.
bool MayAdministerSecurityDb(const Identity& identity, const std::string& name,
                             std::string* refusal);

}  // namespace tomo::admin
