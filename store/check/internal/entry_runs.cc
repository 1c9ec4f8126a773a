#include "store/check/internal/entry_runs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tomo::store::check {

namespace {

constexpr std::size_t kLargestBlock = 1 << 20;
constexpr std::size_t kSmallestBlock = 4096;
constexpr std::size_t kRunBufferBytes = 64 * 1024;
constexpr std::size_t kMaxKeyBytes = 0xFFFF;
constexpr std::size_t kFixedBytes = 2 + 4 + 1;  // length, record number, optional

std::uint64_t HeadOf(std::string_view key) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    h = h << 8 | (i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0);
  }
  return h;
}

// Entry order: key bytes unsigned (a prefix first), then the record number.
int Compare(std::string_view ka, std::int32_t ra, std::string_view kb, std::int32_t rb) {
  if (int c = ka.compare(kb); c != 0) return c;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

std::size_t Decode(const std::uint8_t* p, SortedEntry* out) {
  std::uint16_t len = 0;
  std::memcpy(&len, p, 2);
  out->key.assign(reinterpret_cast<const char*>(p + 2), len);
  std::memcpy(&out->ref, p + 2 + len, 4);
  out->optional = p[2 + len + 4] != 0;
  return kFixedBytes + len;
}

}  // namespace

// ---- work file --------------------------------------------------------------------------------

class WorkFile {
 public:
  explicit WorkFile(int fd) : fd_(fd) {}
  ~WorkFile() { ::close(fd_); }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Appends; gives the offset written at, or false.
  bool Append(const std::uint8_t* p, std::size_t n, std::uint64_t* at) {
    *at = end_;
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(end_));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
      end_ += static_cast<std::uint64_t>(w);
    }
    return true;
  }
  bool ReadExact(std::uint64_t at, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
      at += static_cast<std::uint64_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t end_ = 0;
};

// ---- pool -------------------------------------------------------------------------------------

EntryRunsPool::EntryRunsPool(std::size_t budgetBytes, std::string workDir)
    : budget_(budgetBytes),
      blockBytes_(std::clamp(budgetBytes / 16, kSmallestBlock, kLargestBlock)),
      workDir_(std::move(workDir)) {
  if (workDir_.empty()) {
    const char* tmp = ::getenv("TMPDIR");
    workDir_ = tmp && *tmp ? tmp : "/tmp";
  }
}

EntryRunsPool::~EntryRunsPool() = default;

WorkFile* EntryRunsPool::File() {
  if (file_ || !error_.empty()) return file_.get();
  std::string path = workDir_ + "/tomo-check-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot make a work file in " + workDir_ + " (" + std::strerror(errno) + ")");
    return nullptr;
  }
  ::unlink(path.c_str());  // anonymous from now on: gone when the check ends, however it ends
  file_ = std::make_unique<WorkFile>(fd);
  return file_.get();
}

void EntryRunsPool::Fail(const std::string& what) {
  if (error_.empty()) error_ = what;
}

// ---- sources of sorted entries ----------------------------------------------------------------

class EntryRuns::Source {
 public:
  virtual ~Source() = default;
  // Moves to the next entry; false at the end.
  virtual bool Advance() = 0;
  SortedEntry current;
};

class EntryRuns::MemorySource : public Source {
 public:
  explicit MemorySource(const EntryRuns& owner) : owner_(owner) {}
  bool Advance() override {
    if (next_ >= owner_.refs_.size()) return false;
    Decode(owner_.At(owner_.refs_[next_++]), &current);
    return true;
  }

 private:
  const EntryRuns& owner_;
  std::size_t next_ = 0;
};

class EntryRuns::RunSource : public Source {
 public:
  RunSource(EntryRunsPool& pool, Run run) : pool_(pool), at_(run.offset), left_(run.bytes) {}
  bool Advance() override {
    if (left_ == 0 && pos_ == filled_) return false;
    if (!Ensure(2)) return false;
    std::uint16_t len = 0;
    std::memcpy(&len, buf_.data() + pos_, 2);
    if (!Ensure(kFixedBytes + len)) return false;
    pos_ += Decode(buf_.data() + pos_, &current);
    return true;
  }

 private:
  // At least n bytes of the run at pos_ in the buffer.
  bool Ensure(std::size_t n) {
    if (filled_ - pos_ >= n) return true;
    const std::size_t keep = filled_ - pos_;
    const std::size_t want = std::max(n, std::min<std::size_t>(kRunBufferBytes, keep + left_));
    std::vector<std::uint8_t> next(want);
    if (keep > 0) std::memcpy(next.data(), buf_.data() + pos_, keep);
    const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(left_, want - keep));
    if (keep + more < n) return Broken();
    if (!pool_.file_->ReadExact(at_, next.data() + keep, more)) return Broken();
    at_ += more;
    left_ -= more;
    buf_ = std::move(next);
    pos_ = 0;
    filled_ = keep + more;
    return true;
  }
  bool Broken() {
    pool_.Fail("work file: a sorted run could not be read back");
    left_ = 0;
    pos_ = filled_ = 0;
    return false;
  }

  EntryRunsPool& pool_;
  std::uint64_t at_;
  std::uint64_t left_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

// ---- one key's entries ------------------------------------------------------------------------

EntryRuns::EntryRuns(EntryRunsPool& pool) : pool_(&pool) {}

EntryRuns::~EntryRuns() {
  ReleaseMemory();
}

EntryRuns::EntryRuns(EntryRuns&& o) noexcept
    : pool_(o.pool_),
      blocks_(std::move(o.blocks_)),
      blockBytes_(o.blockBytes_),
      blockSize_(o.blockSize_),
      used_(o.used_),
      refs_(std::move(o.refs_)),
      runs_(std::move(o.runs_)),
      sources_(std::move(o.sources_)),
      reading_(o.reading_),
      havePending_(o.havePending_),
      pending_(std::move(o.pending_)) {
  o.blocks_.clear();
  o.blockBytes_ = o.blockSize_ = 0;
  o.refs_.clear();
  o.refs_.shrink_to_fit();
}

EntryRuns& EntryRuns::operator=(EntryRuns&& o) noexcept {
  if (this != &o) {
    ReleaseMemory();
    pool_ = o.pool_;
    blocks_ = std::move(o.blocks_);
    blockBytes_ = o.blockBytes_;
    blockSize_ = o.blockSize_;
    used_ = o.used_;
    refs_ = std::move(o.refs_);
    runs_ = std::move(o.runs_);
    sources_ = std::move(o.sources_);
    reading_ = o.reading_;
    havePending_ = o.havePending_;
    pending_ = std::move(o.pending_);
    o.blocks_.clear();
    o.blockBytes_ = o.blockSize_ = 0;
    o.refs_.clear();
    o.refs_.shrink_to_fit();
  }
  return *this;
}

std::size_t EntryRuns::held() const {
  return blockBytes_ + refs_.capacity() * sizeof(Ref);
}

const std::uint8_t* EntryRuns::At(const Ref& r) const {
  return blocks_[r.block].get() + r.offset;
}

void EntryRuns::Add(std::string_view key, std::int32_t ref, bool optional) {
  if (key.size() > kMaxKeyBytes) key = key.substr(0, kMaxKeyBytes);
  const std::size_t need = kFixedBytes + key.size();
  const std::size_t before = held();
  if (blocks_.empty() || used_ + need > blockSize_) {
    blockSize_ = std::max(pool_->blockBytes_, need);  // a key longer than a block gets its own
    blocks_.emplace_back(new std::uint8_t[blockSize_]);
    blockBytes_ += blockSize_;
    used_ = 0;
  }
  std::uint8_t* p = blocks_.back().get() + used_;
  const auto len = static_cast<std::uint16_t>(key.size());
  std::memcpy(p, &len, 2);
  std::memcpy(p + 2, key.data(), key.size());
  std::memcpy(p + 2 + key.size(), &ref, 4);
  p[2 + key.size() + 4] = optional ? 1 : 0;
  refs_.push_back(Ref{HeadOf(key), static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(used_)});
  used_ += need;
  pool_->held_ += held() - before;
}

void EntryRuns::SortInMemory() {
  std::sort(refs_.begin(), refs_.end(), [this](const Ref& a, const Ref& b) {
    if (a.head != b.head) return a.head < b.head;
    const std::uint8_t* pa = At(a);
    const std::uint8_t* pb = At(b);
    std::uint16_t la = 0, lb = 0;
    std::memcpy(&la, pa, 2);
    std::memcpy(&lb, pb, 2);
    const std::string_view ka(reinterpret_cast<const char*>(pa + 2), la);
    const std::string_view kb(reinterpret_cast<const char*>(pb + 2), lb);
    std::int32_t ra = 0, rb = 0;
    std::memcpy(&ra, pa + 2 + la, 4);
    std::memcpy(&rb, pb + 2 + lb, 4);
    return Compare(ka, ra, kb, rb) < 0;
  });
}

void EntryRuns::ReleaseMemory() {
  if (pool_) pool_->held_ -= std::min(pool_->held_, held());
  blocks_.clear();
  blockBytes_ = 0;
  blockSize_ = 0;
  refs_.clear();
  refs_.shrink_to_fit();
  used_ = 0;
}

void EntryRuns::Spill() {
  if (refs_.empty()) return;
  SortInMemory();
  WorkFile* file = pool_->File();
  if (file) {
    // Written through a buffer of a block's size, so a run costs a few large writes.
    std::vector<std::uint8_t> out;
    out.reserve(kRunBufferBytes);
    Run run{0, 0};
    bool first = true, ok = true;
    auto flush = [&]() {
      std::uint64_t at = 0;
      if (!file->Append(out.data(), out.size(), &at)) return false;
      if (first) run.offset = at;
      first = false;
      run.bytes += out.size();
      out.clear();
      return true;
    };
    for (const Ref& r : refs_) {
      const std::uint8_t* p = At(r);
      std::uint16_t len = 0;
      std::memcpy(&len, p, 2);
      out.insert(out.end(), p, p + kFixedBytes + len);
      if (out.size() >= kRunBufferBytes && !(ok = flush())) break;
    }
    if (ok && !out.empty()) ok = flush();
    if (ok) {
      runs_.push_back(run);
      ++pool_->runs_;
    } else {
      pool_->Fail("work file: a sorted run could not be written (" +
                  std::string(std::strerror(errno)) + ")");
    }
  }
  ReleaseMemory();
}

void EntryRuns::StartReading() {
  reading_ = true;
  SortInMemory();
  sources_.clear();
  if (!pool_->error_.empty()) return;
  for (const Run& r : runs_) sources_.push_back(std::make_unique<RunSource>(*pool_, r));
  sources_.push_back(std::make_unique<MemorySource>(*this));
  // Keep only the sources that hold something, as a heap on their current entries.
  std::vector<std::unique_ptr<Source>> live;
  for (auto& s : sources_) {
    if (s->Advance()) live.push_back(std::move(s));
  }
  sources_ = std::move(live);
  auto greater = [](const std::unique_ptr<Source>& a, const std::unique_ptr<Source>& b) {
    return Compare(a->current.key, a->current.ref, b->current.key, b->current.ref) > 0;
  };
  std::make_heap(sources_.begin(), sources_.end(), greater);
  havePending_ = NextRaw(&pending_);
}

bool EntryRuns::NextRaw(SortedEntry* out) {
  if (sources_.empty() || !pool_->error_.empty()) return false;
  auto greater = [](const std::unique_ptr<Source>& a, const std::unique_ptr<Source>& b) {
    return Compare(a->current.key, a->current.ref, b->current.key, b->current.ref) > 0;
  };
  std::pop_heap(sources_.begin(), sources_.end(), greater);
  Source& s = *sources_.back();
  std::swap(*out, s.current);
  if (s.Advance()) {
    std::push_heap(sources_.begin(), sources_.end(), greater);
  } else {
    sources_.pop_back();
  }
  return pool_->error_.empty();
}

bool EntryRuns::Next(SortedEntry* out) {
  if (!reading_ || !havePending_) return false;
  *out = std::move(pending_);
  SortedEntry next;
  for (;;) {
    havePending_ = NextRaw(&next);
    if (!havePending_ || next.key != out->key || next.ref != out->ref) break;
    out->optional = out->optional && next.optional;  // required when any of them is
  }
  if (havePending_) pending_ = std::move(next);
  return pool_->error_.empty();
}

}  // namespace tomo::store::check
