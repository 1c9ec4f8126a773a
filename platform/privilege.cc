/*
 * Keeps the process running under the user's own group and raises the effective group to the
 * shared one while a SharedFileAccess lives. DropSharedGroup has to come first: it notes the group
 * in the single static state, and without it SetSharedDirectory refuses and no scope raises
 * anything. SetSharedDirectory then records one directory by device and inode, and each scope
 * compares the directory of its path with that pair.
 */
#include "platform/privilege.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"

namespace tomo::platform {
namespace {

struct SharedGroupState {
  bool held = false;
  gid_t group = 0;
  bool dir_set = false;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  int depth = 0;  // SharedFileAccess scopes alive that raised the group
};

SharedGroupState& State() {
  static SharedGroupState state;
  return state;
}

bool StatDir(const std::string& dir, struct stat* st) {
  if (::stat(dir.c_str(), st) == 0 && S_ISDIR(st->st_mode)) return true;
  // The file layer finds names whatever their case: so does the test of the directory.
  const std::string resolved = Files().Resolve(dir);
  return resolved != dir && ::stat(resolved.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// The -1 arguments leave the real and saved ids alone. The saved id must survive, because an
// unprivileged process can only switch its effective group to an id it already holds.
void SetEffectiveGroup(gid_t g) {
  while (::setresgid(static_cast<gid_t>(-1), g, static_cast<gid_t>(-1)) != 0 && errno == EINTR) {
  }
}

void DropInForkedChild() {
  if (State().held) DropSharedGroupForGood();
}

}  // namespace

void DropSharedGroup() {
  SharedGroupState& s = State();
  gid_t real = 0, effective = 0, saved = 0;
  if (::getresgid(&real, &effective, &saved) != 0) return;
  // After an earlier drop only the saved id still differs, so a repeated call finds the same
  // group: real 100, effective 100, saved 50 gives 50.
  const gid_t other = effective != real ? effective : saved;
  if (other == real) return;
  if (!s.held) {
    static bool fork_hook = false;
    if (!fork_hook) fork_hook = ::pthread_atfork(nullptr, nullptr, &DropInForkedChild) == 0;
  }
  s.held = true;
  s.group = other;
  if (effective != real) SetEffectiveGroup(real);
}

bool HoldsSharedGroup() {
  return State().held;
}

gid_t SharedGroup() {
  return State().group;
}

bool SetSharedDirectory(const std::string& dir) {
  SharedGroupState& s = State();
  // Cleared before the tests, so a failed call leaves no shared directory instead of the previous
  // one.
  s.dir_set = false;
  struct stat st;
  if (!s.held || !StatDir(dir.empty() ? "." : dir, &st) || st.st_gid != s.group) return false;
  s.dir_set = true;
  s.dir_dev = st.st_dev;
  s.dir_ino = st.st_ino;
  return true;
}

bool HasSharedDirectory() {
  return State().dir_set;
}

bool IsSharedDirectory(const std::string& dir) {
  const SharedGroupState& s = State();
  struct stat st;
  return s.dir_set && StatDir(dir.empty() ? "." : dir, &st) && st.st_dev == s.dir_dev &&
         st.st_ino == s.dir_ino;
}

void ResetSharedGroupForTesting() {
  SharedGroupState& s = State();
  if (s.depth > 0) {
    gid_t real = 0, effective = 0, saved = 0;
    if (::getresgid(&real, &effective, &saved) == 0) SetEffectiveGroup(real);
  }
  s = SharedGroupState{};
}

SharedFileAccess::SharedFileAccess(const std::string& path) {
  SharedGroupState& s = State();
  if (!s.held || !IsSharedDirectory(DirName(path))) return;
  // Only the outermost scope switches the group; inner ones just count.
  if (s.depth++ == 0) SetEffectiveGroup(s.group);
  raised_ = true;
}

SharedFileAccess::~SharedFileAccess() {
  if (!raised_) return;
  SharedGroupState& s = State();
  if (--s.depth == 0) SetEffectiveGroup(::getgid());
}

void DropSharedGroupForGood() {
  const gid_t real = ::getgid();
  while (::setresgid(real, real, real) != 0 && errno == EINTR) {
  }
}

}  // namespace tomo::platform
