// tomoweb run as a subprocess on an ephemeral loopback port over a database of real files,
// with a client of the same HTTP library, for the server and browser tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace tomo::testing {

// Starts program DB --listen 127.0.0.1:0 [more...] with its output in dir/tomoweb.out and
// dir/tomoweb.err, and (when blocked is given) with those signals blocked; its pid, or -1.
inline pid_t SpawnWeb(const std::string& program, const std::string& db, const std::string& dir,
                      const std::vector<std::string>& more, const sigset_t* blocked) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/tomoweb.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/tomoweb.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (blocked) {
    posix_spawnattr_setsigmask(&attr, blocked);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  }
  std::vector<std::string> all = {program, db, "--listen", "127.0.0.1:0"};
  all.insert(all.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

class RunningWeb {
 public:
  // Starts program DB --listen 127.0.0.1:0 [more...] and waits (at most about 30 s) for its
  // address.
  RunningWeb(const std::string& program, const std::string& db, const std::string& dir,
             const std::vector<std::string>& more = {}) {
    out_ = dir + "/tomoweb.out";
    std::vector<std::string> args = {"--threads", "8"};
    args.insert(args.end(), more.begin(), more.end());
    pid_ = SpawnWeb(program, db, dir, args, nullptr);
    for (int i = 0; pid_ > 0 && i < 600 && port_ == 0; ++i) {
      const std::string text = ReadWholeFile(out_);
      const std::size_t at = text.find("http://127.0.0.1:");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::stoi(text.substr(at + 17));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~RunningWeb() { Stop(); }
  RunningWeb(const RunningWeb&) = delete;
  RunningWeb& operator=(const RunningWeb&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Ends the server with SIGTERM; its exit status (128 + signal when one killed it).
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string out_;
};

// Starts program DB --listen 127.0.0.1:0 with SIGTERM blocked and sent before it runs; its exit
// status (128 + signal when one killed it), or -1 when it has not ended after a minute (it is
// then killed).
inline int StopAtStart(const std::string& program, const std::string& db, const std::string& dir) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  const pid_t pid = SpawnWeb(program, db, dir, {}, &term);
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  constexpr int kChecks = 1200;  // of 50 ms: a bound on a hang, not a measure of speed
  for (int i = 0; i < kChecks; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace tomo::testing
