// The checker's parts: the layouts' sizes, what it reads from the files, and the Checker, whose
// steps live in one file for each thing checked: checker.cc (the run and the report),
// check_data.cc (NAME.DAT), check_index.cc (NAME.IX's key headers and size), check_key.cc (one
// key's tree, free chain and entries against the data), check_reading.cc (every read). The
// layouts themselves are described at the top of checker.cc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "store/check/checker.h"
#include "store/check/internal/entry_runs.h"

namespace tomo::store::check::internal {

namespace pf = tomo::platform;

constexpr int kDataHeaderBytes = 4 + 4 + 4 + 4 + 4 + 1;  // chain head, count, highest, length,
                                                         // keys, update flag
constexpr int kKeyHeaderBytes = 4 + 4 + 4 + 4 + 4 + 1 + 1 + 4;  // free head, free count, pages,
                                                                // page size, root, dups, 0, entries
constexpr int kPageHeaderBytes = 2 + 4;                         // item count, leftmost child
constexpr int kMaxItems = 62;
constexpr int kMinItems = kMaxItems / 2;  // 31
constexpr int kMaxKeys = 100;
constexpr int kMaxKeyLength = 30;
constexpr int kMaxDepth = 6;
constexpr int ItemBytes(int keyLength) {
  return 4 + 4 + 1 + keyLength;
}  // ref, child, key
constexpr int PageSizeOf(int keyLength) {
  return kPageHeaderBytes + kMaxItems * ItemBytes(keyLength);  // = 62 L + 564
}
static_assert(PageSizeOf(15) == 62 * 15 + 564);
constexpr std::size_t kReadChunk = 1 << 20;  // bytes of data file read at a time

inline std::int32_t Get32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::string Num(std::int64_t n) {
  return std::to_string(n);
}

// Key bytes as readable text: printable ASCII as is, everything else as \xNN.
std::string Printable(const std::string& key);

inline bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

struct Entry {
  std::string key;
  std::int32_t ref = 0;
  bool optional = false;  // expected entries only: may be absent
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : ref < o.ref; }
  bool SameAs(const Entry& o) const { return key == o.key && ref == o.ref; }
};

class KeyComparison;

struct KeyHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t pageCount = 0;
  std::int32_t pageSize = 0;
  std::int32_t root = 0;
  std::uint8_t dups = 0;
  std::uint8_t reserved = 0;
  std::int32_t entryCount = 0;
  int keyLength = 0;
  std::uint64_t offset = 0;  // off(k)
};

struct Item {
  std::int32_t ref = 0;
  std::int32_t child = 0;
  std::string key;
  int keyLengthByte = 0;
};
struct Page {
  int count = 0;
  std::int32_t leftmost = 0;
  std::vector<Item> items;
};

class Checker {
 public:
  Checker(const FileblockFiles& files, const ExpectedKeysFn& expected, const CheckOptions& opt,
          Report& report)
      : files_(files),
        expectedKeys_(expected),
        options_(opt),
        report_(report),
        runsPool_(opt.sortMemory, opt.workDir) {}

  void Run();

 private:
  void RunChecks();

  // NAME.DAT (check_data.cc)
  bool CheckData();
  void CheckLayout();
  void CheckDataHeaderPadding();
  void WalkErasedChain();
  void ScanRecords();
  void Expect(std::int32_t recno, std::span<const std::uint8_t> record);

  // NAME.IX (check_index.cc)
  bool OpenIndex();
  bool ReadKeyHeaders();
  void CheckKeyHeader(int k);
  void CheckKeyColumnPadding(int k);
  void CheckIndexSize();

  // one key (check_key.cc)
  struct KeyWalk {
    int k = 0;
    const KeyHeader* h = nullptr;
    std::int32_t bound = 0;  // pages that exist in the file and in PageCount
    std::vector<std::uint8_t> inTree;
    std::vector<std::uint8_t> onFree;
    std::int64_t entries = 0;
    std::optional<Entry> last;
    KeyComparison* compare = nullptr;  // fed every entry in tree order while comparing
    int leafDepth = -1;
    bool depthReported = false;
    bool tooDeepReported = false;
    bool treeSound = true;
    bool freeSound = true;
    std::int64_t pages = 0;
  };
  void CheckKey(int k);
  void Walk(KeyWalk& w, std::int32_t page, int depth, const std::string& from);
  void Emit(KeyWalk& w, std::int32_t page, int index, const Item& item);
  void WalkFreeChain(KeyWalk& w);

  // reading (check_reading.cc)
  pf::IoResult ReadAt(pf::File& f, std::uint64_t at, void* buf, std::size_t n);
  bool ReadExact(pf::File& f, std::uint64_t at, void* buf, std::size_t n);
  std::uint64_t SlotOffset(std::int64_t recno) const {
    return static_cast<std::uint64_t>(recno) * static_cast<std::uint64_t>(recordLength_);
  }
  std::uint64_t PageOffset(const KeyHeader& h, std::int32_t page) const {
    return static_cast<std::uint64_t>(page) * slotSize_ + h.offset;
  }

  bool ReadPage(const KeyHeader& h, std::int32_t page, Page& out);

  void Add(Fault f, std::string text) { report_.Add(f, std::move(text)); }

  const FileblockFiles& files_;
  const ExpectedKeysFn& expectedKeys_;
  const CheckOptions& options_;
  Report& report_;

  std::unique_ptr<pf::File> data_;
  std::unique_ptr<pf::File> index_;
  std::uint64_t dataSize_ = 0;
  std::uint64_t indexSize_ = 0;
  std::int32_t firstFree_ = -1, freeCount_ = 0, highest_ = 0, recordLength_ = 0;
  int keyCount_ = 0;
  std::int32_t readable_ = 0;
  std::vector<bool> onChain_;
  bool chainSound_ = true;
  bool layoutOk_ = true;
  bool dataComplete_ = true;
  EntryRunsPool runsPool_;
  std::vector<EntryRuns> expected_;  // per key number, sorted in bounded memory
  std::vector<KeyHeader> headers_;   // per key number
  std::vector<bool> headerOk_;
  std::uint64_t slotSize_ = 0;
  std::int64_t pagesInFile_ = 0;
  bool truncationReported_ = false;
  bool unjudgedNoted_ = false;
  bool workFileReported_ = false;
};

}  // namespace tomo::store::check::internal
