// Runs a check as a station user of an installation shared through a group: in a child process
// (the test process keeps root) with real group `user_gid`, effective and saved group
// `shared_gid` and user `uid` everywhere, as a set-group-id program started by that user has
// them, and no supplementary groups. Needs root; the ids need not exist.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tomo::testing {

// What a check in the child found wrong, one line each; empty when all held.
class StationChecks {
 public:
  void Expect(bool held, const std::string& what) {
    if (!held) failures_ += what + "\n";
  }
  const std::string& failures() const { return failures_; }

 private:
  std::string failures_;
};

// Runs check in the child; answers its failures, or why the child did not report.
inline std::string RunAsStation(uid_t uid, gid_t user_gid, gid_t shared_gid,
                                const std::function<void(StationChecks&)>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    StationChecks checks;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user_gid, shared_gid, shared_gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      checks.Expect(false, "the station's ids could not be taken");
    } else {
      check(checks);
    }
    const std::string& out = checks.failures();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    got += "the station's process ended with status " + std::to_string(status) + "\n";
  return got;
}

}  // namespace tomo::testing
