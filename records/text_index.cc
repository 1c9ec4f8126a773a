#include "records/text_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bus_fault.h"
#include "platform/privilege.h"
#include "records/bib_open.h"
#include "store/file_access.h"

namespace tomo::records {
namespace {

// NAME.TXI is a file of the database: opened, made, renamed and removed with the shared group
// where the database lies in the shared directory, as the store does its own files.
int OpenIndexFile(const std::string& path) {
  const platform::SharedFileAccess scope(path);
  return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

bool RemoveIndexFile(const std::string& path) {
  const platform::SharedFileAccess scope(path);
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RenameIndexFile(const std::string& from, const std::string& to) {
  const platform::SharedFileAccess scope(to);
  return rename(from.c_str(), to.c_str()) == 0;
}

// A made index takes the access of its database (the data file's group and bits), whoever
// makes it and whatever the umask: others of the group must keep it too, and nobody outside
// the database's access may change what searches trust. The group is best effort (a maker
// outside it keeps its own), the bits are not.
bool GiveDatabaseAccess(int fd, const std::string& index_path) {
  const platform::FileAccess access = store::NewFileAccess(index_path);
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (st.st_gid != access.group) (void)!fchown(fd, static_cast<uid_t>(-1), access.group);
  return fchmod(fd, access.mode) == 0;
}

constexpr std::array<char, 8> kMagic = {'T', 'O', 'M', 'O', 'T', 'X', 'I', '1'};
constexpr std::size_t kSliceBytes = kTextBlockSlots / 8;
constexpr std::uint64_t kBlockBytes = static_cast<std::uint64_t>(kTextSlices) * kSliceBytes;
constexpr std::size_t kStampEnd = 72;
constexpr std::uint32_t kStateValid = 1;
constexpr int kSliceShift = 32 - 12;  // 4096 slices
static_assert(kTextSlices == 1 << 12);

struct FieldSpan {
  std::size_t offset;
  std::size_t max_length;
};

const std::array<FieldSpan, 20>& TextSpans() {
  static const auto spans = [] {
    std::array<FieldSpan, 20> s{};
    for (std::size_t i = 0; i < s.size(); ++i) {
      const FieldDescriptor& d = Describe(kTextFields[i]);
      s[i] = {d.offset, d.max_length};
    }
    return s;
  }();
  return spans;
}

const std::array<std::uint8_t, 256>& UpperMap() {
  static const auto map = [] {
    std::array<std::uint8_t, 256> m{};
    for (int c = 0; c < 256; ++c) m[c] = KeyUpperCase(static_cast<std::uint8_t>(c));
    return m;
  }();
  return map;
}

std::uint32_t SliceOf(std::uint32_t gram) {
  return (gram * 2654435761u) >> kSliceShift;
}

// Calls use(slice) for every gram of the upper-case text.
template <class Use>
void ForEachGram(const std::uint8_t* text, std::size_t length, const Use& use) {
  if (length < kTextGram) return;
  // Each step drops the oldest byte and takes the next: at i, text[i-2] | text[i-1] << 8 |
  // text[i] << 16.
  std::uint32_t gram =
      static_cast<std::uint32_t>(text[0]) << 8 | static_cast<std::uint32_t>(text[1]) << 16;
  for (std::size_t i = 2; i < length; ++i) {
    gram = (gram >> 8) | static_cast<std::uint32_t>(text[i]) << 16;
    use(SliceOf(gram));
  }
}

// Calls use(slice) for every gram of the record's text fields (upper-cased).
template <class Use>
void ForEachRecordGram(const std::uint8_t* record, const Use& use) {
  const auto& up = UpperMap();
  std::array<std::uint8_t, 256> upper{};
  for (const FieldSpan& f : TextSpans()) {
    const std::size_t length = std::min<std::size_t>(record[f.offset], f.max_length);
    for (std::size_t i = 0; i < length; ++i) upper[i] = up[record[f.offset + 1 + i]];
    ForEachGram(upper.data(), length, use);
  }
}

bool IsLive(const std::uint8_t* record) {
  return record[0] == 0 && record[1] == 0 && record[2] == 0 && record[3] == 0;
}

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Fnv(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The stamp bytes 24..71 of a data file's status.
void EncodeStamp(const struct stat& st, std::uint8_t* out) {
  Put64(out + 0, static_cast<std::uint64_t>(st.st_ino));
  Put64(out + 8, static_cast<std::uint64_t>(st.st_size));
  Put64(out + 16, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  Put64(out + 24, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
  Put64(out + 32, static_cast<std::uint64_t>(st.st_ctim.tv_sec));
  Put64(out + 40, static_cast<std::uint64_t>(st.st_ctim.tv_nsec));
}

// Whether a later write could be given the time t again: t is the coarse clock's time now, the
// time a file system that stamps with the coarse clock gives every write until the next tick.
// A time of an earlier tick is passed; a finer one (a file system that stamps a file whose
// times were asked with the fine clock, each later time above the one asked) is never given
// again.
bool CouldRecur(const struct timespec& t) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now.tv_sec == t.tv_sec && now.tv_nsec == t.tv_nsec;
}

// The header names this format: the magic, the slices, the block and record lengths.
bool HeaderFits(const std::uint8_t* head) {
  return std::memcmp(head, kMagic.data(), kMagic.size()) == 0 &&
         Get32(head + 8) == static_cast<std::uint32_t>(kTextSlices) &&
         Get32(head + 12) == static_cast<std::uint32_t>(kTextBlockSlots) &&
         Get32(head + 20) == kRecordLength;
}

std::uint64_t BlocksFor(std::int32_t slots) {
  return (static_cast<std::uint64_t>(slots) + kTextBlockSlots - 1) / kTextBlockSlots;
}

}  // namespace

const std::array<Field, 20> kTextFields = {
    Field::kAuthor1,    Field::kAuthor2,    Field::kTitle1,   Field::kTitle2,  Field::kTitle3,
    Field::kPublisher1, Field::kPublisher2, Field::kLocation, Field::kSubject, Field::kKeywords,
    Field::kNote1,      Field::kNote2,      Field::kNote3,    Field::kNote4,   Field::kNote5,
    Field::kNote6,      Field::kNote7,      Field::kNote8,    Field::kNote9,   Field::kNote10,
};

std::string TextIndexPathOfData(std::string data_path) {
  const std::size_t dot = data_path.find_last_of('.');
  const std::size_t slash = data_path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    data_path.resize(dot);
  }
  return data_path + ".TXI";
}

std::string TextIndexPath(const std::string& fileblock_name) {
  return TextIndexPathOfData(store::MakeFileNames(fileblock_name).data);
}

// The batch is allocated here, once: the store's write path, which calls the watcher, never
// allocates for it.
TextIndex::TextIndex(std::string data_path, std::string path, int fd)
    : data_path_(std::move(data_path)), path_(std::move(path)), fd_(fd) {
  pending_.reserve(kPendingBatch);
}

TextIndex::~TextIndex() {
  if (map_ != nullptr) munmap(map_, mapped_);
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<TextIndex> TextIndex::Open(const std::string& data_path) {
  const std::string path = TextIndexPathOfData(data_path);
  const int fd = OpenIndexFile(path);
  if (fd < 0) return nullptr;
  std::unique_ptr<TextIndex> ix(new TextIndex(data_path, path, fd));
  if (!ix->Map(kTextIndexHeader) || !HeaderFits(ix->map_)) return nullptr;
  return ix;
}

// Makes at least `needed` bytes of the file (as far as it is long) reachable through the
// mapping. The mapping grows at least twofold, ahead of the file (only the bytes the file
// holds, covered_, are ever touched), so a growing index is mapped anew only now and then.
bool TextIndex::Map(std::uint64_t needed) {
  if (map_ != nullptr && covered_ >= needed) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < needed) return false;
  if (map_ == nullptr || size > mapped_) {
    const std::uint64_t length = std::max(size, 2 * mapped_);
    void* m = map_ == nullptr ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                              : mremap(map_, mapped_, length, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) return false;
    map_ = static_cast<std::uint8_t*>(m);
    mapped_ = length;
  }
  covered_ = size;
  return true;
}

// Takes the file's length again (another program may have cut the file short): what lies
// beyond it is no longer touched.
bool TextIndex::Recheck() {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  covered_ = std::min<std::uint64_t>(covered_, static_cast<std::uint64_t>(st.st_size));
  return covered_ >= kTextIndexHeader;
}

// Makes the file long enough for slot `number` (new blocks read as zero: no bit set). A file
// shorter than the length known was cut by another program: its lost blocks are not made
// again as zeros (that would lose the bits of their slots), the index is not trusted.
bool TextIndex::Cover(std::int32_t number) {
  const std::uint64_t needed = kTextIndexHeader + BlocksFor(number + 1) * kBlockBytes;
  if (map_ != nullptr && covered_ >= needed) return true;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < covered_) return false;
  if (size < needed && ftruncate(fd_, static_cast<off_t>(needed)) != 0) return false;
  return Map(needed);
}

// Whether the file is now shorter than the length known (another program cut it).
bool TextIndex::Cut() const {
  struct stat st {};
  return fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < covered_;
}

std::uint8_t* TextIndex::Slice(std::int32_t block, std::uint32_t slice) const {
  return map_ + kTextIndexHeader + static_cast<std::uint64_t>(block) * kBlockBytes +
         static_cast<std::uint64_t>(slice) * kSliceBytes;
}

// Runs work, which reads or writes the mapping, under the bus-fault guard: false when it
// touched a page another program's cut took from the file (work is left at that access).
template <class Work>
bool TextIndex::Guarded(const Work& work) const {
  if (map_ == nullptr) return false;
  return platform::RunCatchingBusFault(
      map_, mapped_, [](void* w) { (*static_cast<const Work*>(w))(); },
      const_cast<void*>(static_cast<const void*>(&work)));
}

// A bit change waits in pending_ as its byte's offset in the file, the bit and whether it is
// set, applied under the bus-fault guard a batch at a time (the guard costs system calls).
void TextIndex::SetBits(std::int32_t number, const std::uint8_t* record, bool on) {
  const std::int32_t block = number / kTextBlockSlots;
  const std::int32_t in_block = number % kTextBlockSlots;
  const std::uint64_t base = kTextIndexHeader + static_cast<std::uint64_t>(block) * kBlockBytes +
                             static_cast<std::uint64_t>(in_block / 8);
  const std::uint64_t flags = static_cast<std::uint64_t>(in_block % 8) << 1 | (on ? 1u : 0u);
  // A record has fewer grams than bytes: room for all of them without growing the batch.
  if (pending_.size() > kPendingBatch - kRecordLength) ApplyPending();
  ForEachRecordGram(record, [&](std::uint32_t s) {
    pending_.push_back((base + static_cast<std::uint64_t>(s) * kSliceBytes) << 4 | flags);
  });
}

// Writes the waiting bit changes into the mapping. Another program may have cut the file short
// under it: a change beyond the length known or a page the file no longer backs (SIGBUS,
// caught) leaves the index untrusted for the period, and what lies beyond is never touched.
bool TextIndex::ApplyPending() {
  if (pending_.empty()) return true;
  const bool whole = Guarded([this] {
    for (const std::uint64_t change : pending_) {
      const std::uint64_t offset = change >> 4;
      if (offset >= covered_) {
        cut_ = true;
        return;
      }
      const auto bit = static_cast<std::uint8_t>(1u << (change >> 1 & 7));
      std::uint8_t& b = map_[offset];
      b = (change & 1) != 0 ? static_cast<std::uint8_t>(b | bit)
                            : static_cast<std::uint8_t>(b & ~bit);
    }
  });
  pending_.clear();
  if (!whole || cut_) {
    cut_ = false;
    trusted_ = false;
    return false;
  }
  return true;
}

bool TextIndex::Replaced() const {
  struct stat mine {
  }, named{};
  if (fstat(fd_, &mine) != 0 || stat(path_.c_str(), &named) != 0) return true;
  return mine.st_ino != named.st_ino || mine.st_dev != named.st_dev;
}

bool TextIndex::StampMatches(const struct stat& data) const {
  if (map_ == nullptr || covered_ < kTextIndexHeader || data.st_mtim.tv_nsec == 0) return false;
  std::array<std::uint8_t, kStampEnd + 8> head{};
  if (!Guarded([&] { std::memcpy(head.data(), map_, head.size()); })) return false;
  if (Get32(head.data() + 16) != kStateValid) return false;
  if (Get64(head.data() + kStampEnd) != Fnv(head.data(), kStampEnd)) return false;
  std::array<std::uint8_t, kStampEnd - 24> now{};
  EncodeStamp(data, now.data());
  if (std::memcmp(now.data(), head.data() + 24, now.size()) != 0) return false;
  // The blocks cover every slot of the data file.
  const auto slots = static_cast<std::int32_t>(data.st_size / kRecordLength);
  return covered_ >= kTextIndexHeader + BlocksFor(slots) * kBlockBytes ||
         const_cast<TextIndex*>(this)->Map(kTextIndexHeader + BlocksFor(slots) * kBlockBytes);
}

// Another station's rebuild put a new NAME.TXI in place: this station follows it.
bool TextIndex::FollowReplacement() {
  if (!Replaced()) return map_ != nullptr;
  if (map_ != nullptr) munmap(map_, mapped_);
  if (fd_ >= 0) close(fd_);
  map_ = nullptr;
  mapped_ = 0;
  covered_ = 0;
  fd_ = OpenIndexFile(path_);
  return fd_ >= 0 && Map(kTextIndexHeader) && HeaderFits(map_);
}

bool TextIndex::Valid() {
  ApplyPending();
  if (!FollowReplacement() || !Recheck()) return false;
  struct stat data {};
  if (stat(data_path_.c_str(), &data) != 0) return false;
  return StampMatches(data);
}

void TextIndex::Invalidate() {
  if (map_ != nullptr && covered_ >= kTextIndexHeader) Guarded([this] { Put32(map_ + 16, 0); });
}

void TextIndex::WriteStamp() {
  if (map_ == nullptr) return;
  struct stat data {};
  if (!Restat(data)) return Invalidate();
  // While another station's write could give the file the same times again it would go
  // unnoticed. First any writer touches the file (a file system that stamps a file whose
  // times were just asked with the fine clock gives it a time past the tick, and every later
  // write a later one still); where that still leaves the tick's time, the owner moves the
  // modification time off the tick (a write later in the tick gets the tick's time, never
  // this one), and anyone else waits with the lock held until the clock has moved on.
  bool moved = false;
  if (CouldRecur(data.st_mtim) || CouldRecur(data.st_ctim)) {
    if (!TouchDataFile() || !Restat(data)) return Invalidate();
  }
  if (CouldRecur(data.st_mtim) || CouldRecur(data.st_ctim)) {
    if (MoveModificationTimeOffTheTick()) {
      if (!Restat(data)) return Invalidate();
      moved = true;
    }
  }
  const auto recurs = [&] {
    return CouldRecur(data.st_mtim) || (!moved && CouldRecur(data.st_ctim));
  };
  if (recurs()) ++stamp_waits_;
  while (recurs()) {
    struct timespec pause = {0, 200000};
    nanosleep(&pause, nullptr);
  }
  // A station killed part-way leaves state 0 or a check that does not fit: not valid.
  if (covered_ < kTextIndexHeader) return;
  Guarded([&] {
    Put32(map_ + 16, 0);
    EncodeStamp(data, map_ + 24);
    Put32(map_ + 16, kStateValid);
    Put64(map_ + kStampEnd, Fnv(map_, kStampEnd));
  });
}

// The data file's status; false also for a time without nanoseconds (never trusted).
bool TextIndex::Restat(struct stat& data) const {
  return stat(data_path_.c_str(), &data) == 0 && data.st_mtim.tv_nsec != 0;
}

// Sets NAME.DAT's times to the current time, which needs only write access to the file (not
// its ownership): with the database's access where it lies in the shared directory.
bool TextIndex::TouchDataFile() const {
  const platform::SharedFileAccess scope(data_path_);
  return utimensat(AT_FDCWD, data_path_.c_str(), nullptr, 0) == 0;
}

// Sets NAME.DAT's modification time to one nanosecond before the coarse clock's time of this
// tick: a time no write is given (a file system that stamps with the coarse clock gives every
// write of this tick the tick's time, later ticks later ones). Only the file's owner may set
// a time; false for anyone else, and when the file system refuses.
bool TextIndex::MoveModificationTimeOffTheTick() const {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct timespec off = now;
  if (off.tv_nsec == 0) {
    off.tv_sec -= 1;
    off.tv_nsec = 999999999;
  } else {
    off.tv_nsec -= 1;
  }
  if (off.tv_nsec == 0) return false;  // a time without nanoseconds is never trusted
  const struct timespec times[2] = {{0, UTIME_OMIT}, off};
  return utimensat(AT_FDCWD, data_path_.c_str(), times, 0) == 0;
}

void TextIndex::Changing() {
  if (in_period_) return;
  in_period_ = true;
  trusted_ = Valid();
}

void TextIndex::Stored(std::int32_t number, const std::uint8_t* before, const std::uint8_t* now) {
  if (!trusted_) return;
  if (!Cover(number)) {
    trusted_ = false;
    return;
  }
  if (before != nullptr && IsLive(before)) SetBits(number, before, false);
  if (IsLive(now)) SetBits(number, now, true);
}

void TextIndex::Erased(std::int32_t number, const std::uint8_t* before) {
  if (!trusted_) return;
  if (!Cover(number)) {
    trusted_ = false;
    return;
  }
  if (IsLive(before)) SetBits(number, before, false);
}

void TextIndex::Failed() {
  trusted_ = false;
}

// The period's bits are all written, and the file was not cut short meanwhile (a cut that
// took no page this station wrote faults nothing, yet took bits of other slots), before the
// stamp says the index fits.
void TextIndex::WrittenOut() {
  if (!in_period_) return;
  in_period_ = false;
  if (!trusted_) pending_.clear();
  if (trusted_ && ApplyPending() && !Cut()) {
    WriteStamp();
  } else {
    Invalidate();
  }
  trusted_ = false;
}

void TextIndex::TrustForThisLock() {
  in_period_ = true;
  trusted_ = true;
}

void TextIndex::Add(std::int32_t number, const std::uint8_t* record) {
  if (IsLive(record) && Cover(number)) SetBits(number, record, true);
}

bool TextIndex::Narrows(const TextNeed& need) {
  bool any = false;
  for (const std::string& t : need.terms) {
    if (t.size() >= kTextGram) {
      any = true;
    } else if (need.kind == TextNeed::Kind::kAny) {
      return false;
    }
  }
  return any;
}

bool TextIndex::Candidates(const TextNeed& need, std::int32_t slots, std::uint64_t* out) {
  if (!Narrows(need) || slots <= 0 || !Valid()) return false;
  const std::size_t words = (static_cast<std::size_t>(slots) + 63) / 64;
  std::fill(out, out + words, need.kind == TextNeed::Kind::kAll ? ~0ull : 0ull);
  // Under the guard: another program may cut NAME.TXI short during the search; the search then
  // reads every record instead.
  if (!Guarded([&] { CombineTerms(need, words, out); })) return false;
  out[0] &= ~1ull;  // slot 0 is the header
  const std::size_t tail = static_cast<std::size_t>(slots) % 64;
  if (tail != 0) out[words - 1] &= (1ull << tail) - 1;
  return true;
}

void TextIndex::CombineTerms(const TextNeed& need, std::size_t words, std::uint64_t* out) const {
  constexpr std::size_t kBlockWords = kTextBlockSlots / 64;
  const bool all = need.kind == TextNeed::Kind::kAll;
  for (const std::string& term : need.terms) {
    if (term.size() < kTextGram) continue;  // kAll only: it narrows nothing
    // The term's distinct slices (a term is at most a field long: 70 bytes, 68 grams).
    std::array<std::uint32_t, 256> slices{};
    std::size_t n = 0;
    const auto* t = reinterpret_cast<const std::uint8_t*>(term.data());
    ForEachGram(t, std::min<std::size_t>(term.size(), slices.size() + 2), [&](std::uint32_t s) {
      if (std::find(slices.begin(), slices.begin() + static_cast<std::ptrdiff_t>(n), s) ==
          slices.begin() + static_cast<std::ptrdiff_t>(n))
        slices[n++] = s;
    });
    // Block by block: the slots holding every slice of the term, into out.
    for (std::size_t first = 0; first < words; first += kBlockWords) {
      const std::size_t count = std::min(kBlockWords, words - first);
      const auto block = static_cast<std::int32_t>(first / kBlockWords);
      std::array<std::uint64_t, kBlockWords> held;
      held.fill(~0ull);
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* p = Slice(block, slices[k]);
        for (std::size_t w = 0; w < count; ++w) {
          std::uint64_t v;
          std::memcpy(&v, p + w * 8, 8);  // little-endian: bit i of the word is slot w * 64 + i
          held[w] &= v;
        }
      }
      for (std::size_t w = 0; w < count; ++w)
        out[first + w] = all ? out[first + w] & held[w] : out[first + w] | held[w];
    }
  }
}

bool TextIndex::SlotAgrees(std::int32_t number, const std::uint8_t* record) {
  std::array<bool, kTextSlices> want{};
  if (IsLive(record)) ForEachRecordGram(record, [&](std::uint32_t s) { want[s] = true; });
  const std::int32_t block = number / kTextBlockSlots;
  const std::int32_t in_block = number % kTextBlockSlots;
  for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(kTextSlices); ++s) {
    const bool set = (Slice(block, s)[in_block / 8] >> (in_block % 8) & 1) != 0;
    if (set != want[s]) return false;
  }
  return true;
}

bool TextIndexKeptHere(store::Fileblock* fb) {
  return store::FileblockIsOpen(fb) && !store::FileblockDataRemote(fb);
}

TextIndex* TextIndexOf(store::Fileblock* fb) {
  return dynamic_cast<TextIndex*>(store::FileblockWatcher(fb));
}

void AttachTextIndex(store::Fileblock* fb) {
  if (!store::FileblockIsOpen(fb)) return;
  if (auto ix = TextIndex::Open(store::FileblockDataPath(fb))) {
    store::FileblockWatch(fb, std::move(ix));
  }
}

namespace {

// A fresh NAME.TXI under a temporary name (path), with the access of the index it becomes
// (index_path): the header without a valid stamp, the blocks for `slots` slots zero.
int MakeEmptyIndex(const std::string& path, const std::string& index_path, std::int32_t slots) {
  int fd = -1;
  {
    const platform::SharedFileAccess scope(path);
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return -1;
  if (!GiveDatabaseAccess(fd, index_path)) {
    close(fd);
    RemoveIndexFile(path);
    return -1;
  }
  std::array<std::uint8_t, kTextIndexHeader> head{};
  std::memcpy(head.data(), kMagic.data(), kMagic.size());
  Put32(head.data() + 8, kTextSlices);
  Put32(head.data() + 12, kTextBlockSlots);
  Put32(head.data() + 20, kRecordLength);
  const auto length =
      static_cast<off_t>(kTextIndexHeader + BlocksFor(std::max(slots, 1)) * kBlockBytes);
  if (pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
      ftruncate(fd, length) != 0) {
    close(fd);
    RemoveIndexFile(path);
    return -1;
  }
  return fd;
}

}  // namespace

int BuildTextIndex(store::Fileblock* fb) {
  // On a network file system no station keeps one (the stamp's times are the server's, not
  // ordered by the lock): nothing is made, as nothing would be kept.
  if (store::FileblockIsOpen(fb) && store::FileblockDataRemote(fb)) return 0;
  const std::int32_t slots = store::RecordSlots(fb);
  if (!store::IsamSucceeded()) return store::IsamError();
  const std::string data_path = store::FileblockDataPath(fb);
  const std::string path = TextIndexPathOfData(data_path);
  const std::string fresh = path + ".new";
  const int fd = MakeEmptyIndex(fresh, path, slots);
  if (fd < 0) return kTextIndexWriteError;
  std::unique_ptr<TextIndex> ix(new TextIndex(data_path, path, fd));
  if (!ix->Map(kTextIndexHeader + BlocksFor(std::max(slots, 1)) * kBlockBytes)) {
    RemoveIndexFile(fresh);
    return kTextIndexWriteError;
  }
  constexpr std::int32_t kRun = 4096;
  for (std::int32_t first = 1; first < slots; first += kRun) {
    const std::int32_t count = std::min(kRun, slots - first);
    store::RecordViewRange(
        fb, first, count, [&](store::RecNo from, std::int32_t n, const std::uint8_t* bytes) {
          for (std::int32_t i = 0; i < n; ++i)
            ix->Add(from + i, bytes + static_cast<std::size_t>(i) * kRecordLength);
        });
    if (!store::IsamSucceeded()) {
      RemoveIndexFile(fresh);
      return store::IsamError();
    }
  }
  if (!ix->ApplyPending() || !RenameIndexFile(fresh, path)) {
    RemoveIndexFile(fresh);
    return kTextIndexWriteError;
  }
  ix->TrustForThisLock();
  if (!store::FileblockWatch(fb, std::move(ix))) RemoveIndexFile(path);
  return 0;
}

int MakeTextIndex(const std::string& fileblock_name) {
  store::Fileblock* fb = nullptr;
  if (OpenBibDatabase(fb, fileblock_name) != BibOpenResult::kOpened) {
    return store::IsamError() != 0 ? store::IsamError() : store::err::kFileNotFound;
  }
  store::FileblockLock(fb);
  int e = store::IsamError();
  if (e == 0) {
    e = BuildTextIndex(fb);
    store::FileblockUnlock(fb);
    if (e == 0) e = store::IsamError();
  }
  store::FileblockClose(fb);
  if (e == 0) e = store::IsamError();
  return e;
}

void TextIndex::AddToBlock(std::int32_t number, const std::uint8_t* record, std::uint8_t* block) {
  if (!IsLive(record)) return;
  const std::int32_t in_block = number % kTextBlockSlots;
  const auto bit = static_cast<std::uint8_t>(1u << (in_block % 8));
  ForEachRecordGram(record, [&](std::uint32_t s) {
    block[s * kSliceBytes + static_cast<std::size_t>(in_block / 8)] |= bit;
  });
}

bool TextIndex::CompareBlock(std::int32_t block, const std::uint8_t* expected,
                             TextIndexReport& report) const {
  std::array<std::uint8_t, kSliceBytes> wrong{};  // a bit per slot of the block
  bool any = false;
  const bool read = Guarded([&] {
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(kTextSlices); ++s) {
      const std::uint8_t* want = expected + s * kSliceBytes;
      const std::uint8_t* have = Slice(block, s);
      if (std::memcmp(want, have, kSliceBytes) == 0) continue;
      any = true;
      for (std::size_t k = 0; k < kSliceBytes; ++k) wrong[k] |= want[k] ^ have[k];
    }
  });
  if (!read) return false;
  if (!any) return true;
  for (std::size_t k = 0; k < kSliceBytes; ++k) {
    for (int i = 0; i < 8; ++i) {
      if ((wrong[k] >> i & 1) == 0) continue;
      if (report.wrong_slots++ == 0) {
        report.first_wrong = block * kTextBlockSlots + static_cast<std::int32_t>(k * 8) + i;
      }
    }
  }
  return true;
}

TextIndexReport CheckTextIndex(store::Fileblock* fb) {
  TextIndexReport report;
  if (!store::FileblockIsOpen(fb)) return report;
  TextIndex* ix = TextIndexOf(fb);
  if (ix == nullptr) {
    struct stat st {};
    const bool there = stat(TextIndexPathOfData(store::FileblockDataPath(fb)).c_str(), &st) == 0;
    report.state = there ? TextIndexReport::State::kNotValid : TextIndexReport::State::kNone;
    return report;
  }
  if (!ix->Valid()) {
    report.state = TextIndexReport::State::kNotValid;
    return report;
  }
  // Block by block: the bits the records give, laid out as the block is, against the block.
  const std::int32_t slots = store::RecordSlots(fb);
  std::vector<std::uint8_t> expected(kBlockBytes);
  const std::int32_t blocks = static_cast<std::int32_t>(BlocksFor(std::max(slots, 1)));
  for (std::int32_t b = 0; b < blocks && store::IsamSucceeded(); ++b) {
    std::fill(expected.begin(), expected.end(), 0);
    const std::int32_t first = std::max(1, b * kTextBlockSlots);
    const std::int32_t end = std::min(slots, (b + 1) * kTextBlockSlots);
    if (first < end) {
      store::RecordViewRange(fb, first, end - first,
                             [&](store::RecNo from, std::int32_t n, const std::uint8_t* bytes) {
                               for (std::int32_t i = 0; i < n; ++i) {
                                 TextIndex::AddToBlock(
                                     from + i, bytes + static_cast<std::size_t>(i) * kRecordLength,
                                     expected.data());
                               }
                             });
    }
    if (store::IsamSucceeded() && !ix->CompareBlock(b, expected.data(), report)) {
      report.state = TextIndexReport::State::kNotValid;  // cut short by another program
      return report;
    }
  }
  if (!store::IsamSucceeded()) {
    report.state = TextIndexReport::State::kUnread;
    report.error = store::IsamError();
    return report;
  }
  report.state =
      report.wrong_slots == 0 ? TextIndexReport::State::kAgrees : TextIndexReport::State::kDiffers;
  return report;
}

bool DropTextIndex(const std::string& fileblock_name) {
  return RemoveIndexFile(TextIndexPath(fileblock_name));
}

}  // namespace tomo::records
