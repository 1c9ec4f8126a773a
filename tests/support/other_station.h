// A second station for the sharing tests of record changes: a child process with a store of
// its own that opens a database shared, runs one piece of work on it when told, and stays
// (holding whatever the work took, the fileblock lock for instance) until it is let go.
// Pre: the parent has the store down while the station is constructed (fork), so the child
// inherits none of its files and state.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "store/isam.h"

namespace tomo::testing {

// A second station: a child process that starts its own store, opens the database shared,
// runs `work` on it and ends. The parent waits for it (its exit code is 0 when work held).
class OtherStation {
 public:
  // Starts the child; it waits for Go() before it opens the database.
  OtherStation(const std::string& name, std::function<bool(store::Fileblock*)> work,
               std::int64_t memory) {
    if (::pipe(go_) != 0 || ::pipe(ready_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      char c = 0;
      if (::read(go_[0], &c, 1) != 1) ::_exit(3);
      store::BTInitIsam(1, memory - 400000, false);
      store::Fileblock* fb = nullptr;
      store::FileblockOpen(fb, name, false, false, false, true);
      if (!store::IsamSucceeded()) ::_exit(4);
      const bool ok = work(fb);
      if (::write(ready_[1], "r", 1) != 1) ::_exit(5);
      // Stays (holding whatever work took) until the parent has seen what it needs.
      if (::read(go_[0], &c, 1) != 1) ::_exit(6);
      store::FileblockClose(fb);
      store::IsamShutdown();
      ::_exit(ok ? 0 : 2);
    }
  }
  ~OtherStation() {
    if (pid_ > 0 && !waited_) Finish();
  }
  // Lets the child run its work and waits until it is done (it then stays open).
  void RunWork() {
    if (::write(go_[1], "g", 1) != 1) std::abort();
    char c = 0;
    ASSERT_EQ(::read(ready_[0], &c, 1), 1);
  }
  // Lets the child close and end; its exit code.
  int Finish() {
    (void)!::write(go_[1], "e", 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    for (int fd : {go_[0], go_[1], ready_[0], ready_[1]}) ::close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int go_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
  bool waited_ = false;
};

}  // namespace tomo::testing
