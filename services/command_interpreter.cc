/*
 * Runs the user's shell as a child process and waits for it, turning a failed start into a DOS
 * error code. The child sends errno through a pipe if exec fails, which lets the parent tell a
 * failed start from the shell's own exit status.
 */
#include "services/command_interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/privilege.h"

namespace tomo::services {
namespace {

constexpr int kGeneralFailure = 31;

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// SIGINT and SIGQUIT ignored for the object's life, as a program waiting for a child does.
class IgnoreInterrupts {
 public:
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &int_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~IgnoreInterrupts() {
    sigaction(SIGINT, &int_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  const struct sigaction& saved_int() const { return int_; }
  const struct sigaction& saved_quit() const { return quit_; }

 private:
  struct sigaction int_ {
  }, quit_{};
};

}  // namespace

std::string InterpreterPath(const std::string& comspec, const std::string& shell) {
  if (!comspec.empty()) return comspec;
  if (!shell.empty()) return shell;
  return "/bin/sh";
}

int StartErrorCode(int e) {
  switch (e) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    case ENOMEM:
    case E2BIG:
      return 8;
    case ENOEXEC:
      return 11;
    default:
      return kGeneralFailure;
  }
}

int RunCommandInterpreter() {
  const std::string path = InterpreterPath(EnvOrEmpty("COMSPEC"), EnvOrEmpty("SHELL"));
  // The child reports a failed exec through a pipe that the exec itself closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return StartErrorCode(errno);
  // Set before the fork, so that a Ctrl-C cannot end the parent while the child is starting.
  IgnoreInterrupts ignored;
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because the closes may change errno.
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return StartErrorCode(e);
  }
  if (pid == 0) {
    platform::DropSharedGroupForGood();  // the user's own ids only, no saved group to take back
    ::close(report[0]);
    // Ignored signals stay ignored across exec, so the interpreter would otherwise start deaf to
    // Ctrl-C.
    sigaction(SIGINT, &ignored.saved_int(), nullptr);
    sigaction(SIGQUIT, &ignored.saved_quit(), nullptr);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execvp(path.c_str(), argv);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent's write end has to be closed by now, or the read would never see the end of the
  // pipe after a successful exec.
  int e = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Zero bytes count as a start, since a successful exec closes the pipe silently; a whole int is
  // the child's errno, ENOENT giving 2.
  return got == static_cast<ssize_t>(sizeof e) ? StartErrorCode(e) : 0;
}

}  // namespace tomo::services
