/*
 * Wraps each file the base file system opens in a client-side cache whose staleness can be
 * counted. Reads are put together from cached pages, cut off at the length last learned, and then
 * compared with the underlying file. Writes change the cached pages at once and also join a queue,
 * which is replayed to the base file on a sync, truncate or close. Lock calls go straight through,
 * but they are counted, and an unlock also looks at a count of files with queued writes that the
 * whole file system shares.
 */
#include "tests/support/client_cache_file_system.h"

#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tomo::platform {

namespace {
constexpr std::uint64_t kPage = 4096;
}  // namespace

class CachedFile final : public File {
 public:
  CachedFile(ClientCacheFileSystem& fs, std::unique_ptr<File> base)
      : fs_(fs), base_(std::move(base)) {
    // The length must be learned first: it decides whether the content is small enough for a
    // lookup copy, and how large the buffer is.
    LearnLength();
    if (fs_.lookup_copies_ && length_ <= ClientCacheFileSystem::kLookupCopyBytes) {
      lookup_copy_.assign(static_cast<std::size_t>(length_), 0);
      const IoResult r = base_->ReadAt(0, lookup_copy_.data(), lookup_copy_.size());
      // Keeps only the bytes really read, so that the zero filling of the buffer is never laid
      // over a page as content.
      lookup_copy_.resize(r.ok() ? r.transferred : 0);
      has_lookup_copy_ = true;
    }
  }
  // Closing here passes held writes on even if the caller never closed the file; after an explicit
  // Close() it does nothing.
  ~CachedFile() override { Close(); }

  IoResult ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    if (!base_) return {DosError::kInvalidHandle, 0};
    ++fs_.counters_.reads;
    // A read at or past the known end serves nothing; testing that first also keeps length_ -
    // offset from wrapping around.
    const std::size_t len =
        offset >= length_ ? 0
                          : static_cast<std::size_t>(std::min<std::uint64_t>(n, length_ - offset));
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Goes page by page. A read of 200 bytes at 4000 takes 96 bytes from page 0 at 4000, then 104
    // from page 1 at 0.
    for (std::size_t done = 0; done < len;) {
      const std::uint64_t at = offset + done;
      const std::vector<std::uint8_t>* page = nullptr;
      if (const DosError e = Page(at / kPage, &page); e != DosError::kNone) return {e, done};
      const std::size_t in = static_cast<std::size_t>(at % kPage);
      const std::size_t piece = std::min<std::size_t>(len - done, kPage - in);
      std::memcpy(out + done, page->data() + in, piece);
      done += piece;
    }
    // Runs even when nothing was served, since a read cut to zero by an old length is to be
    // counted as an early end.
    NoteIfStale(offset, out, len, n);
    return {DosError::kNone, len};
  }

  IoResult WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    if (!base_) return {DosError::kInvalidHandle, 0};
    ++fs_.counters_.writes;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      std::vector<std::uint8_t>* page = nullptr;
      // The page is fetched whole before it is changed, so the bytes around the written piece are
      // filled in, from the lookup copy too while that is still held.
      if (const DosError e = PageForWrite(at / kPage, &page); e != DosError::kNone)
        return {e, done};
      const std::size_t off = static_cast<std::size_t>(at % kPage);
      const std::size_t piece = std::min<std::size_t>(n - done, kPage - off);
      std::memcpy(page->data() + off, in + done, piece);
      done += piece;
    }
    length_ = std::max<std::uint64_t>(length_, offset + n);
    // Pages fetched from now on no longer take the content of the open; pages already cached stay
    // as they are.
    has_lookup_copy_ = false;
    pending_.push_back({offset, std::vector<std::uint8_t>(in, in + n)});
    // Counts files, not writes: only the step from an empty queue to one entry adds to it,
    // matching the single decrement in PassOn().
    if (pending_.size() == 1) ++fs_.held_writers_;
    return {DosError::kNone, n};
  }

  DosError Size(std::uint64_t* size) override {
    *size = length_;
    return DosError::kNone;
  }

  DosError Truncate(std::uint64_t size) override {
    // Held writes go first, in their order with the truncate; replayed after it, they could
    // lengthen the file again.
    if (const DosError e = PassOn(); e != DosError::kNone) return e;
    if (const DosError e = base_->Truncate(size); e != DosError::kNone) return e;
    pages_.clear();
    has_lookup_copy_ = false;
    length_ = size;
    return DosError::kNone;
  }

  DosError Sync() override {
    ++fs_.counters_.syncs;
    if (const DosError e = PassOn(); e != DosError::kNone) return e;
    return base_->Sync();
  }

  DosError Lock(std::uint64_t offset, std::uint64_t length) override {
    ++fs_.counters_.lock_calls;
    return base_->Lock(offset, length);
  }
  DosError Unlock(std::uint64_t offset, std::uint64_t length) override {
    // Looked at before the lock is released, and across all files of this file system: a write
    // held by one file counts when another file unlocks.
    if (fs_.held_writers_ > 0) ++fs_.counters_.unlocks_with_held_writes;
    ++fs_.counters_.lock_calls;
    const DosError e = base_->Unlock(offset, length);
    // The pause comes after the base unlock, while the region is already free for others to take.
    if (fs_.grant_pause_us_ > 0) SleepUs(fs_.grant_pause_us_);
    return e;
  }
  DosError TestLock(std::uint64_t offset, std::uint64_t length) override {
    ++fs_.counters_.lock_calls;
    return base_->TestLock(offset, length);
  }

  DosError LockShared(std::uint64_t offset, std::uint64_t length) override {
    ++fs_.counters_.lock_calls;
    return base_->LockShared(offset, length);
  }
  // A client of a network volume passes a wait on to its server (one call), as the real
  // mounts do; it is no local kernel wait, which costs no round trip.
  bool WaitsForLocks() const override { return !fs_.remote_ && base_->WaitsForLocks(); }
  DosError LockWithin(std::uint64_t offset, std::uint64_t length, bool shared,
                      int timeoutMs) override {
    // One call however long the wait lasts, as the waiting is done below this layer.
    ++fs_.counters_.lock_calls;
    return base_->LockWithin(offset, length, shared, timeoutMs);
  }

  bool Remote() const override { return fs_.remote_; }

  DosError DropCache() override {
    ++fs_.counters_.drops;
    pages_.clear();
    has_lookup_copy_ = false;
    return DosError::kNone;
  }
  DosError DropPages() override {
    ++fs_.counters_.page_drops;
    // The lookup copy survives, so a page fetched again still shows the content of the open where
    // the copy reaches.
    pages_.clear();
    return DosError::kNone;
  }

  DosError RefreshLength() override {
    ++fs_.counters_.length_refreshes;
    return LearnLength();
  }
  bool StillNamedBy(const std::string& path) override {
    return !base_ || base_->StillNamedBy(path);
  }

  // The base file is closed even when passing the writes on failed, and that earlier error is the
  // one reported. Closing again answers kNone.
  DosError Close() override {
    if (!base_) return DosError::kNone;
    const DosError passed = PassOn();
    const DosError closed = base_->Close();
    base_.reset();
    return passed != DosError::kNone ? passed : closed;
  }

 private:
  struct Write {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };

  // What the client knows of the length: the server's, or more after its own held writes.
  DosError LearnLength() {
    std::uint64_t size = 0;
    if (const DosError e = base_->Size(&size); e != DosError::kNone) return e;
    // With 100 bytes in the base file and 10 held bytes at 4096, the known length is 4106.
    for (const Write& w : pending_) size = std::max<std::uint64_t>(size, w.offset + w.bytes.size());
    length_ = size;
    return DosError::kNone;
  }

  // Builds a page in layers, later ones winning: zeros, the base file's bytes, the lookup copy,
  // then held writes in the order made. This is why dropping the pages does not lose the client's
  // own unsent writes.
  DosError Fetch(std::uint64_t index, std::vector<std::uint8_t>* page) {
    page->assign(kPage, 0);
    const IoResult r = base_->ReadAt(index * kPage, page->data(), kPage);
    if (!r.ok()) return r.error;
    if (has_lookup_copy_) Overlay(index, {0, lookup_copy_}, page);
    for (const Write& w : pending_) Overlay(index, w, page);
    return DosError::kNone;
  }

  // Copies the part of a write that falls in this page. For 200 bytes written at 4000, page 1 gets
  // begin 4096 and end 4200, so bytes 96 to 199 land at its start. Without overlap end is not
  // above begin and nothing is copied.
  static void Overlay(std::uint64_t index, const Write& w, std::vector<std::uint8_t>* page) {
    const std::uint64_t begin = std::max(index * kPage, w.offset);
    const std::uint64_t end = std::min((index + 1) * kPage, w.offset + w.bytes.size());
    for (std::uint64_t a = begin; a < end; ++a) (*page)[a - index * kPage] = w.bytes[a - w.offset];
  }

  DosError Page(std::uint64_t index, const std::vector<std::uint8_t>** out) {
    auto it = pages_.find(index);
    // Only a missing page reaches the base file; a cached one is served however old it is.
    if (it == pages_.end()) {
      std::vector<std::uint8_t> page;
      if (const DosError e = Fetch(index, &page); e != DosError::kNone) return e;
      it = pages_.emplace(index, std::move(page)).first;
    }
    *out = &it->second;
    return DosError::kNone;
  }

  // Page() has put the entry into the map by then, so the lookup finds it and hands it out for
  // changing.
  DosError PageForWrite(std::uint64_t index, std::vector<std::uint8_t>** out) {
    const std::vector<std::uint8_t>* page = nullptr;
    if (const DosError e = Page(index, &page); e != DosError::kNone) return e;
    *out = &pages_[index];
    return DosError::kNone;
  }

  // Compares what was served with what the file (plus this client's own held writes) holds.
  void NoteIfStale(std::uint64_t offset, const std::uint8_t* served, std::size_t len,
                   std::size_t asked) {
    std::vector<std::uint8_t> truth(asked, 0);
    // Reads the base file directly, past the cache and the counters, so the check does not add to
    // the round trips a test measures.
    const IoResult r = base_->ReadAt(offset, truth.data(), asked);
    std::size_t true_len = r.ok() ? r.transferred : 0;
    for (const Write& w : pending_) {
      if (w.offset + w.bytes.size() <= offset || w.offset >= offset + asked) continue;
      const std::uint64_t begin = std::max(offset, w.offset);
      const std::uint64_t end = std::min<std::uint64_t>(offset + asked, w.offset + w.bytes.size());
      for (std::uint64_t a = begin; a < end; ++a) truth[a - offset] = w.bytes[a - w.offset];
      // A held write may reach past the base file's end; the client should see it, so it extends
      // the expected length.
      true_len = std::max<std::size_t>(true_len, static_cast<std::size_t>(end - offset));
    }
    // Differing bytes, or more bytes than there are, make a stale read; a correct but shorter
    // answer is only an early end. A read is never counted as both.
    if (std::memcmp(truth.data(), served, std::min(len, true_len)) != 0 || len > true_len) {
      ++fs_.counters_.stale_reads;
    } else if (len < true_len) {
      ++fs_.counters_.early_ends;
    }
  }

  // Passes the held writes on to the underlying file, in the order they were made.
  DosError PassOn() {
    if (pending_.empty()) return DosError::kNone;
    for (const Write& w : pending_) {
      // On an error the queue stays whole, so the next call starts again from the first write, and
      // the file still counts as holding writes.
      const IoResult r = base_->WriteAt(w.offset, w.bytes.data(), w.bytes.size());
      if (!r.ok()) return r.error;
    }
    pending_.clear();
    --fs_.held_writers_;
    return DosError::kNone;
  }

  // Must outlive this file, whose destructor may still lower its count of held writers.
  ClientCacheFileSystem& fs_;
  std::unique_ptr<File> base_;
  std::map<std::uint64_t, std::vector<std::uint8_t>> pages_;
  // Kept in the order made, because where writes overlap the later one has to win, both in a
  // fetched page and in the base file.
  std::vector<Write> pending_;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> lookup_copy_;  // the content at the open (lookup copies only)
  bool has_lookup_copy_ = false;
};

// On success the opened file is moved into the wrapper, which takes its place in *out; on an error
// *out is left as the base call left it.
DosError ClientCacheFileSystem::Wrap(DosError e, std::unique_ptr<File>* out) {
  if (e == DosError::kNone) *out = std::make_unique<CachedFile>(*this, std::move(*out));
  return e;
}

DosError ClientCacheFileSystem::Open(const std::string& path, OpenMode mode,
                                     std::unique_ptr<File>* out) {
  return Wrap(base().Open(path, mode, out), out);
}

DosError ClientCacheFileSystem::Create(const std::string& path, std::unique_ptr<File>* out,
                                       unsigned mode) {
  return Wrap(base().Create(path, out, mode), out);
}

DosError ClientCacheFileSystem::CreateNew(const std::string& path, std::unique_ptr<File>* out,
                                          unsigned mode) {
  return Wrap(base().CreateNew(path, out, mode), out);
}

DosError ClientCacheFileSystem::OpenForOutput(const std::string& path, bool must_be_new,
                                              std::unique_ptr<File>* out, OutputTarget* target,
                                              unsigned mode) {
  return Wrap(base().OpenForOutput(path, must_be_new, out, target, mode), out);
}

}  // namespace tomo::platform
