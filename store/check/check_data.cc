// The data file: its header, the erased chain, and every slot (a live record gives the index
// entries it wants).
#include "store/check/internal/checker_parts.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace tomo::store::check::internal {

// Reads the data file without changing it, checking it from the header outwards. CheckData decodes
// the header into members the later steps share: no slot offset can be formed before recordLength_
// is known to be sound, and readable_ must be set before any slot is read. WalkErasedChain then
// marks the erased slots in onChain_, and ScanRecords needs those marks to judge slots that aren't
// live. A false result means the file or its header can't be used; damage found after that point
// is only reported, and the result stays true.
bool Checker::CheckData() {
  pf::DosError e = pf::Files().Open(files_.data, pf::OpenMode::kReadOnly, &data_);
  if (e != pf::DosError::kNone) {
    Add(Fault::kDataFileUnreadable,
        files_.data + ": cannot open (DOS error " + Num(static_cast<int>(e)) + ")");
    return false;
  }
  if (data_->Size(&dataSize_) != pf::DosError::kNone) {
    Add(Fault::kDataFileUnreadable, files_.data + ": size unknown");
    return false;
  }
  std::uint8_t h[kDataHeaderBytes];
  if (!ReadExact(*data_, 0, h, sizeof h)) {
    if (dataSize_ >= sizeof h) return false;  // a read error, reported as such
    Add(Fault::kDataHeaderInvalid,
        files_.data + ": file of " + Num(dataSize_) + " bytes is too short for the 21-byte header");
    return false;
  }
  firstFree_ = Get32(h + 0);
  freeCount_ = Get32(h + 4);
  highest_ = Get32(h + 8);
  recordLength_ = Get32(h + 12);
  const std::int32_t keys = Get32(h + 16);
  const std::uint8_t update = h[20];

  bool usable = true;
  // A shorter record could not hold the header in slot 0. The limit also keeps the divisions by
  // recordLength_ below from dividing by zero, and the subtraction in CheckDataHeaderPadding from
  // wrapping round.
  if (recordLength_ < kDataHeaderBytes) {
    Add(Fault::kDataHeaderInvalid,
        "data header: RecordLength " + Num(recordLength_) + " below " + Num(kDataHeaderBytes));
    usable = false;
  }
  if (keys < 0 || keys > kMaxKeys) {
    Add(Fault::kDataHeaderInvalid, "data header: KeyCount " + Num(keys) + " outside 0..100");
    usable = false;
  }
  if (highest_ < 0) {
    Add(Fault::kDataHeaderInvalid, "data header: HighestRecord " + Num(highest_) + " negative");
    usable = false;
  }
  if (update != 0) {
    Add(Fault::kUpdateFlagSet, "data header: UpdateFlag is " + Num(update) +
                                   " (the last session ended without a write-out)");
  }
  // The header checks run to the end before this exit, so one pass reports every bad field. A set
  // UpdateFlag alone does not stop the check.
  if (!usable) return false;
  keyCount_ = keys;
  CheckLayout();
  CheckDataHeaderPadding();

  // Slot 0 holds the header, hence the + 1: HighestRecord 9 with 100-byte records needs 1000
  // bytes. The product is taken in 64 bits because it can exceed 32.
  const std::uint64_t expectedSize =
      (static_cast<std::uint64_t>(highest_) + 1) * static_cast<std::uint64_t>(recordLength_);
  if (dataSize_ != expectedSize) {
    Add(Fault::kDataSizeWrong, "data file: " + Num(dataSize_) + " bytes, but " +
                                   Num(highest_ + 1LL) + " slots of " + Num(recordLength_) +
                                   " bytes need " + Num(expectedSize));
  }
  // Records 1..readable_ can be read; slots past the end are covered by the size finding.
  const std::uint64_t slotsInFile = dataSize_ / static_cast<std::uint64_t>(recordLength_);
  // Only whole slots count, less slot 0. With HighestRecord 9 and 100-byte records, a file of 750
  // bytes has 7 whole slots, so records 1..6 are readable. A file longer than expected is still
  // read only up to HighestRecord.
  readable_ = static_cast<std::int32_t>(
      std::min<std::uint64_t>(highest_, slotsInFile > 0 ? slotsInFile - 1 : 0));
  WalkErasedChain();
  ScanRecords();
  return true;
}

// Without an expected layout there is nothing to compare. A mismatch clears layoutOk_, which keeps
// ScanRecords from deriving keys from records of another shape; the structural checks go on.
void Checker::CheckLayout() {
  if (!options_.layout) return;
  const ExpectedLayout& want = *options_.layout;
  if (want.recordLength != recordLength_) {
    Add(Fault::kLayoutMismatch,
        "data header: RecordLength " + Num(recordLength_) + ", expected " + Num(want.recordLength));
    layoutOk_ = false;
  }
  if (static_cast<int>(want.keys.size()) != keyCount_) {
    Add(Fault::kLayoutMismatch, "data header: KeyCount " + Num(keyCount_) + ", expected " +
                                    Num(static_cast<int>(want.keys.size())));
    layoutOk_ = false;
  }
}

// Reads the rest of slot 0 in pieces, since a damaged RecordLength may be huge. The first non-zero
// piece ends the walk, so there is at most one finding. With 21-byte records nothing is left to
// read.
void Checker::CheckDataHeaderPadding() {
  const std::size_t rest = static_cast<std::size_t>(recordLength_) - kDataHeaderBytes;
  std::vector<std::uint8_t> buf(std::min<std::size_t>(rest, kReadChunk));
  std::uint64_t at = kDataHeaderBytes;
  std::size_t left = rest;
  while (left > 0) {
    const std::size_t n = std::min(left, buf.size());
    pf::IoResult r = ReadAt(*data_, at, buf.data(), n);
    if (!r.ok()) return;
    if (!AllZero(buf.data(), r.transferred)) {
      Add(Fault::kHeaderSlotNotZero, "data file: slot 0 holds non-zero bytes past the header");
      return;
    }
    if (r.transferred < n) return;  // the size finding covers a short file
    at += n;
    left -= n;
  }
}

// Follows the links from FirstFree until -1. FirstFree 5, record 5 linking to 2 and record 2 to -1
// give a length of 2, which FreeCount must match. An early exit clears chainSound_ and skips the
// count comparison, as a partial length proves nothing.
void Checker::WalkErasedChain() {
  onChain_.assign(static_cast<std::size_t>(readable_) + 1, false);
  std::int32_t at = firstFree_;
  std::int64_t length = 0;
  std::string from = "FirstFree";
  while (at != -1) {
    // Zero is out of range too. As zero in the first four bytes marks a live record, a chain that
    // runs into a live record is caught here one step later.
    if (at < 1 || at > highest_) {
      Add(Fault::kChainLinkOutOfRange,
          "erased chain: " + from + " is " + Num(at) + ", outside 1.." + Num(highest_));
      chainSound_ = false;
      return;
    }
    if (at > readable_) {
      chainSound_ = false;  // the slot is past the end of the file: the size finding says so
      return;
    }
    // Each pass marks a new slot or leaves, so the walk ends after at most readable_ steps even
    // when the links form a loop.
    if (onChain_[at]) {
      Add(Fault::kChainCycle, "erased chain: " + from + " leads back to record " + Num(at));
      chainSound_ = false;
      return;
    }
    onChain_[at] = true;
    ++length;
    std::uint8_t link[4];
    if (!ReadExact(*data_, SlotOffset(at), link, 4)) {
      chainSound_ = false;
      return;
    }
    from = "the link of record " + Num(at);
    at = Get32(link);
  }
  report_.stats.erasedRecords = length;
  if (length != freeCount_) {
    Add(Fault::kFreeCountWrong, "data header: FreeCount " + Num(freeCount_) +
                                    ", but the chain holds " + Num(length) + " records");
  }
}

// Reads every readable slot: live records give their expected entries; others must be on the
// erased chain.
void Checker::ScanRecords() {
  expected_.clear();
  // Indexed by key number, so element 0 stays unused. The lists are made before the early return
  // below, so they exist for a file without records too.
  for (int k = 0; k <= keyCount_; ++k) expected_.emplace_back(runsPool_);
  const std::size_t len = static_cast<std::size_t>(recordLength_);
  const std::size_t perChunk = std::max<std::size_t>(1, kReadChunk / len);
  if (readable_ < 1) return;  // nothing to read (and no buffer for a huge RecordLength)
  std::vector<std::uint8_t> buf(perChunk * len);
  const bool compare = layoutOk_ && expectedKeys_;
  // The counter is 64 bits wide so that stepping past the last record can't overflow. With 10
  // readable records and 4 per chunk, the reads start at 1, 5 and 9 and take 4, 4 and 2 slots.
  for (std::int64_t first = 1; first <= readable_; first += perChunk) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::int64_t>(perChunk, readable_ - first + 1));
    pf::IoResult r = ReadAt(*data_, SlotOffset(first), buf.data(), n * len);
    if (!r.ok() || r.transferred < n * len) {
      report_.notes.push_back("data file: read error at record " + Num(first) +
                              "; later records not checked");
      dataComplete_ = false;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t recno = static_cast<std::int32_t>(first + i);
      const std::uint8_t* rec = buf.data() + i * len;
      if (Get32(rec) == 0) {
        ++report_.stats.liveRecords;
        // This test relies on a complete walk: after a broken one, erased slots beyond the break
        // are unmarked and would each be reported wrongly.
        if (compare) Expect(recno, std::span<const std::uint8_t>(rec, len));
      } else if (chainSound_ && !onChain_[recno]) {
        Add(Fault::kSlotNotLiveNorErased, "record " + Num(recno) + ": first four bytes " +
                                              Num(Get32(rec)) +
                                              " but it is not on the erased chain");
      }
    }
  }
}

void Checker::Expect(std::int32_t recno, std::span<const std::uint8_t> record) {
  for (const KeyEntry& e : expectedKeys_(record)) {
    if (e.keyNo < 1 || e.keyNo > keyCount_) continue;
    expected_[e.keyNo].Add(e.key, recno, e.optional);
  }
  // Over the budget: the key holding most is sorted and written out as a run.
  while (runsPool_.held() > runsPool_.budget()) {
    auto most = std::max_element(
        expected_.begin(), expected_.end(),
        [](const EntryRuns& a, const EntryRuns& b) { return a.held() < b.held(); });
    // If no key holds anything, spilling can't lower the total, and the loop would never end
    // without this exit.
    if (most->held() == 0) break;
    most->Spill();
  }
}

}  // namespace tomo::store::check::internal
