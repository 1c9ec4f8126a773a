// The shared group. On an installation shared by several Unix users, the program directory's
// shared files (TOMOSEC.*, and NAME.DAT/.IX/.DIA of the network databases) belong to a group
// of their own and grant nothing to others; tomonet is installed set-group-id to that group.
// The group is the guard the programs alone cannot be: a user with a shell could otherwise
// raise their own level in TOMOSEC.DAT, read every packed password, or rewrite records of a
// network database directly.
//
// The group is held only around the calls that open, make, rename or remove a file of the
// shared directory (SharedFileAccess); a descriptor opened so keeps its access afterwards.
// Everything else (exports, private databases, the printer command, Shell and every child)
// runs with the user's own ids:
//   * DropSharedGroup(), first thing in main, notes the set-group-id group and sets the
//     effective group to the real one; the group stays only as the saved set-group-id.
//   * A forked child drops the saved group too (setresgid(real, real, real)) before anything
//     else runs in it, so no child and nothing it executes can take the group back. (An exec
//     from the parent, as popen makes, copies the effective group, the user's, into the saved
//     one as well.)
//   * The shared directory is the program directory, and only when the directory itself
//     belongs to the group (which no user outside it can arrange): a program directory named
//     by a forged argument 0, or a link to the program elsewhere, gets no access through it.
#pragma once

#include <sys/types.h>
#include <string>

namespace tomo::platform {

// Notes the group to hold (the effective group at start, or a saved set-group-id, when it
// differs from the real group) and gives it up for the effective id. Idempotent.
void DropSharedGroup();
// Whether the program may raise a shared group (it was started set-group-id).
bool HoldsSharedGroup();
// The group DropSharedGroup noted (only meaningful while HoldsSharedGroup()).
gid_t SharedGroup();

// Makes dir the shared directory when it belongs to the shared group; true when it did.
// False (and no shared directory) when no group is held or dir belongs to another group.
bool SetSharedDirectory(const std::string& dir);
// Whether a shared directory is set.
bool HasSharedDirectory();
// Whether dir is the shared directory (the same directory, by device and inode).
bool IsSharedDirectory(const std::string& dir);
// Forgets the shared group and directory (tests).
void ResetSharedGroupForTesting();

// Holds the shared group as effective group while it lives, when path's directory is the
// shared directory; otherwise does nothing. Not nested across threads: the program is
// single-threaded where it opens shared files.
class SharedFileAccess {
 public:
  explicit SharedFileAccess(const std::string& path);
  ~SharedFileAccess();
  SharedFileAccess(const SharedFileAccess&) = delete;
  SharedFileAccess& operator=(const SharedFileAccess&) = delete;
  bool raised() const { return raised_; }

 private:
  bool raised_ = false;
};

// Gives up the shared group for good: real, effective and saved group all the real group.
// For a child before it runs anything of its own.
void DropSharedGroupForGood();

}  // namespace tomo::platform
