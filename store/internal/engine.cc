#include "store/internal/engine.h"

#include <algorithm>
#include <iterator>

namespace tomo::store {
namespace {

struct LockWordRow {
  Op op;
  LockWord word;
};

constexpr LockWord kL{true, false, false};
constexpr LockWord kR{false, true, false};
constexpr LockWord kRK{false, true, true};
constexpr LockWord kLK{true, false, true};
constexpr LockWord kNone{};

// What each operation needs of the fileblock lock, the refresh and the key number; one row per
// operation, in the order of Op.
constexpr LockWordRow kLockWords[] = {
    {Op::kRecordInsert, kL},
    {Op::kRecordReadChecked, kR},
    {Op::kRecordReadUnchecked, kNone},
    {Op::kRecordWriteChecked, kL},
    {Op::kRecordWriteUnchecked, kNone},
    {Op::kRecordErase, kL},
    {Op::kRecordsInUse, kR},
    {Op::kRecordSlots, kR},
    {Op::kKeyFindExact, kRK},
    {Op::kKeyFindAtLeast, kRK},
    {Op::kKeyFindAbove, kRK},
    {Op::kKeyStepNext, kRK},
    {Op::kKeyStepPrev, kRK},
    {Op::kKeyRewind, kRK},
    {Op::kKeyRefExists, kRK},
    {Op::kKeyInsert, kLK},
    {Op::kKeyErase, kLK},
    {Op::kKeyIndexClear, kLK},
    {Op::kFileblockLock, kNone},
    {Op::kFileblockUnlock, kNone},
    {Op::kFileblockClose, kNone},
    {Op::kFileblockRecordLength, kR},
    {Op::kRecordReadRange, kR},
    {Op::kRecordReadList, kR},
    {Op::kKeyCollectRange, kRK},
    {Op::kKeyCollectEntries, kRK},
    {Op::kRecordViewRange, kR},
    {Op::kRecordListPlanned, kNone},
    {Op::kRecordViewList, kR},
    {Op::kKeyCollectRecords, kRK},
};

constexpr bool RowsInOpOrder() {
  for (std::size_t i = 0; i < std::size(kLockWords); ++i) {
    if (static_cast<std::size_t>(kLockWords[i].op) != i) return false;
  }
  return std::size(kLockWords) == static_cast<std::size_t>(Op::kKeyCollectRecords) + 1;
}
static_assert(RowsInOpOrder());

Engine g_engine;

}  // namespace

LockWord LockWordOf(Op op) {
  return kLockWords[static_cast<std::size_t>(op)].word;
}

bool ChangesFileblock(Op op) {
  switch (op) {
    case Op::kRecordInsert:
    case Op::kRecordWriteChecked:
    case Op::kRecordWriteUnchecked:
    case Op::kRecordErase:
    case Op::kKeyInsert:
    case Op::kKeyErase:
    case Op::kKeyIndexClear:
    case Op::kFileblockUnlock:
    case Op::kFileblockClose:
      return true;
    default:
      return false;
  }
}

CallFrame::~CallFrame() {
  e_.in_call = false;
  if (done_ || fb_ == nullptr) return;
  // A failed refresh, or an exception: the read lock is released (its result is not the
  // operation's), so no other station's fileblock lock waits for it. Nothing may leave a
  // destructor that runs while an exception unwinds.
  try {
    ReleaseTemporaryReadLock(*fb_);
  } catch (...) {  // the lock is dropped at the latest when NAME.DIA is closed
  }
  if (changes_ && std::uncaught_exceptions() > exceptions_) {
    fb_->index.damaged = true;
    fb_->modified = true;
    fb_->data.header_dirty = true;
    if (fb_->IsShared()) fb_->shared->all_changed = true;
  }
}

Status CallFrame::Done() {
  done_ = true;
  e_.in_call = false;
  return fb_ != nullptr ? ReleaseTemporaryReadLock(*fb_) : kOk;
}

Engine& TheEngine() {
  return g_engine;
}

Engine::~Engine() {
  if (!initialised) return;
  for (auto& fb : open) CloseFileblock(*fb, cache);
  open.clear();
  cache.Release();
  initialised = false;
}

Fileblock* Engine::FindOpen(const Fileblock* h) const {
  for (const auto& fb : open) {
    if (fb.get() == h) return fb.get();
  }
  return nullptr;
}

void Engine::Forget(Fileblock* fb) {
  auto it = std::find_if(open.begin(), open.end(), [&](const auto& p) { return p.get() == fb; });
  if (it != open.end()) open.erase(it);
}

// A handle is only looked at when it is in the open list, so a stale handle is never read.
Status CheckHandle(Op op, Fileblock* h, Fileblock** fb) {
  if (h == nullptr) return err::kInvalidFileblock;
  Fileblock* found = TheEngine().FindOpen(h);
  if (found == nullptr) return op == Op::kFileblockClose ? err::kNotOpen : err::kInvalidFileblock;
  if (found->tag != kFileblockTag) return err::kInvalidFileblock;
  *fb = found;
  return kOk;
}

}  // namespace tomo::store
