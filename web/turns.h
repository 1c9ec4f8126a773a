// A bound on how many requests of one sort may be running or waiting at once: the ones past
// the bound are turned away at once (and told to come back) instead of queueing. The
// catalogue bounds the requests that walk the whole data file or a long run of the index, so
// a client that sends scan after scan cannot fill the store's queue and keep the short
// searches waiting behind it.
#pragma once

#include <atomic>

namespace tomo::web {

class Turns {
 public:
  explicit Turns(int most) : most_(most) {}
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // One request's place for as long as the Turn lives; admitted() is false when `most` were
  // already taken (or always true when the request is not of the bounded sort).
  class Turn {
   public:
    Turn(Turns& turns, bool bounded) : turns_(bounded ? &turns : nullptr) {
      if (turns_ && turns_->taken_.fetch_add(1) >= turns_->most_) {
        turns_->taken_.fetch_sub(1);
        turns_ = nullptr;
        admitted_ = false;
      }
    }
    ~Turn() {
      if (turns_) turns_->taken_.fetch_sub(1);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool admitted() const { return admitted_; }

   private:
    Turns* turns_;
    bool admitted_ = true;
  };

 private:
  const int most_;
  std::atomic<int> taken_{0};
};

}  // namespace tomo::web
