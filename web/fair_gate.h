// A mutual exclusion that admits its waiters in the order they came (first come, first
// served), handing the gate from one holder straight to the next. The catalogue's requests
// queue at the store behind it: with a plain mutex a request may be overtaken again and again
// while the others come and go, so under load a few wait many times longer than the rest.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tomo::web {

class FairGate {
 public:
  void lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!busy_) {
      busy_ = true;
      return;
    }
    Waiter me;
    queue_.push_back(&me);
    me.cv.wait(hold, [&] { return me.admitted; });  // busy_ stays true: handed over
  }
  void unlock() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (queue_.empty()) {
      busy_ = false;
      return;
    }
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->admitted = true;
    next->cv.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool admitted = false;
  };
  std::mutex mutex_;
  bool busy_ = false;
  std::deque<Waiter*> queue_;
};

}  // namespace tomo::web
