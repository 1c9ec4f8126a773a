// The checker reads the two files of a fileblock as laid out by the store (integers
// little-endian, 32-bit signed unless noted):
//
//   NAME.DAT: slots of RecordLength bytes; slot n at n x RecordLength. Slot 0 is the header,
//     zero past its 21 bytes:
//       0 FirstFree (head of the erased chain, -1 empty)   4 FreeCount   8 HighestRecord
//       12 RecordLength   16 KeyCount (0..100)   20 UpdateFlag (8-bit, 0 after a write-out)
//     A live record starts with four zero bytes; an erased one with the next erased record's
//     number (-1 at the end of the chain). The file holds HighestRecord + 1 slots.
//
//   NAME.IX: slots of S = sum of the keys' page sizes; key k's column starts at off(k), the
//     sum of the page sizes of keys 1..k-1. Slot 0 holds the 26-byte key headers (the rest of
//     each column zero); page p of key k lies at p x S + off(k).
//       key header: 0 FirstFreePage  4 FreePageCount  8 PageCount  12 PageSize = 62 L + 564
//                   16 RootPage  20 AllowDuplicates (8-bit)  21 reserved (0)  22 EntryCount
//       page:       0 ItemCount (16-bit, 0..62)  2 LeftmostChild, then per item (L + 9 bytes):
//                   Reference, RightChild, key length byte, L key bytes
//     A freed page's first four bytes link the key's free-page chain (-1 at the end).
//
// Tree invariants checked: entries strictly ascending (key bytes unsigned, shorter prefix
// first, then record number when duplicates are allowed); leaves all at one depth, at most 6
// levels; non-root pages 31..62 items, root 1..62; every page 1..PageCount in the tree or on
// the free chain, never both, never twice; EntryCount equals the entries in the tree.
#include "store/check/checker.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/file_system.h"
#include "store/check/internal/checker_parts.h"

namespace tomo::store::check::internal {

void Checker::Run() {
  RunChecks();
  report_.stats.sortRuns = runsPool_.runsWritten();
}

void Checker::RunChecks() {
  if (!CheckData()) return;
  if (keyCount_ == 0) {
    // A fileblock without keys is made without an index file (and making it erases one).
    if (pf::Files().Exists(files_.index)) {
      Add(Fault::kDataHeaderInvalid,
          "data header: KeyCount 0, but the index file " + files_.index + " exists");
    }
    return;
  }
  if (!OpenIndex()) return;
  if (!ReadKeyHeaders()) return;
  CheckIndexSize();
  for (int k = 1; k <= keyCount_; ++k) CheckKey(k);
}

}  // namespace tomo::store::check::internal

namespace tomo::store::check {
namespace {

using internal::Checker;
using internal::Num;

// FaultName hands out the name, FormatReport prints the title. The table below is reached by the
// numeric value of Fault, so a new enumerator needs its row at the same position; a row out of
// place compiles and mislabels findings.
struct FaultInfo {
  std::string_view name;
  std::string_view title;
};
// Indexed by Fault.
constexpr std::array<FaultInfo, static_cast<int>(Fault::kCount)> kFaults = {{
    {"data-file-unreadable", "data file cannot be read"},
    {"data-header-invalid", "data header invalid"},
    {"update-flag-set", "update flag set (changes were not written out)"},
    {"header-slot-not-zero", "header slot not zero past the header"},
    {"data-size-wrong", "data file size wrong"},
    {"layout-mismatch", "fileblock parameters differ from the expected ones"},
    {"chain-link-out-of-range", "erased-record chain link out of range"},
    {"chain-cycle", "erased-record chain cycle"},
    {"free-count-wrong", "FreeCount wrong"},
    {"slot-not-live-nor-erased", "slot neither live nor on the erased chain"},
    {"index-file-unreadable", "index file cannot be read"},
    {"index-truncated", "index file truncated"},
    {"index-size-not-whole-slots", "index file size not a whole number of slots"},
    {"page-size-invalid", "key header PageSize invalid"},
    {"key-header-invalid", "key header invalid"},
    {"item-count-too-large", "page item count above 62"},
    {"page-underfilled", "page below its fill limit"},
    {"key-too-long", "item key longer than the key length"},
    {"reference-invalid", "item record number invalid"},
    {"keys-out-of-order", "entries out of order"},
    {"child-link-out-of-range", "page link out of range"},
    {"child-link-missing", "inner page with a missing child link"},
    {"leaf-depth-uneven", "leaves at different depths"},
    {"tree-too-deep", "tree deeper than 6 levels"},
    {"page-in-tree-twice", "page in the tree twice"},
    {"free-link-out-of-range", "free-page chain link out of range"},
    {"free-chain-cycle", "free-page chain cycle"},
    {"free-page-count-wrong", "FreePageCount wrong"},
    {"page-free-and-in-tree", "page both free and in the tree"},
    {"page-lost", "page neither in the tree nor free"},
    {"entry-count-wrong", "EntryCount wrong"},
    {"missing-entry", "missing index entry"},
    {"stale-entry", "stale index entry"},
    {"read-error", "read error"},
}};

std::string WithExtension(const std::string& path, const std::string& ext) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot counts as the start of an extension just when it lies after the last slash. DIR/CUST.OLD
  // becomes DIR/CUST.DAT, while A.B/CUST keeps its directory and becomes A.B/CUST.DAT.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? path.substr(0, dot) : path) + "." + ext;
}

}  // namespace

std::string_view FaultName(Fault fault) {
  const int i = static_cast<int>(fault);
  // The range test keeps a value outside the enumeration, such as one cast from a number, from
  // reading past the table.
  return i >= 0 && i < static_cast<int>(Fault::kCount) ? kFaults[i].name : "unknown";
}

void Report::Add(Fault fault, std::string text) {
  const int i = static_cast<int>(fault);
  ++total_;
  // The count rises whether or not the text is kept. With a limit of 2, a third finding of the
  // same fault compares 2 < 2, is not stored, and still brings the count to 3.
  if (counts_[i]++ < listLimit_) findings_.push_back(Finding{fault, std::move(text)});
}

void Report::AddUnlisted(Fault fault, std::size_t n) {
  total_ += n;
  counts_[static_cast<int>(fault)] += n;
}

// Goes by the counts and not the stored findings, so faults known just by number are included. The
// result is in the order of the enumeration, without repeats.
std::vector<Fault> Report::Faults() const {
  std::vector<Fault> out;
  for (int i = 0; i < static_cast<int>(Fault::kCount); ++i) {
    if (counts_[i] > 0) out.push_back(static_cast<Fault>(i));
  }
  return out;
}

FileblockFiles FilesOfFileblock(const std::string& name) {
  std::string n;
  // Spaces are dropped wherever they stand. A semicolon then separates the data name from the
  // index name: data/CUST;idx/CUST gives data/CUST.DAT and idx/CUST.IX. Without one, both files
  // take the same name.
  for (char c : name) {
    if (c != ' ') n += c;
  }
  const std::size_t semi = n.find(';');
  const std::string dataPart = semi == std::string::npos ? n : n.substr(0, semi);
  const std::string indexPart = semi == std::string::npos ? n : n.substr(semi + 1);
  return FileblockFiles{WithExtension(dataPart, "DAT"), WithExtension(indexPart, "IX")};
}

Report CheckFiles(const FileblockFiles& files, const ExpectedKeysFn& expectedKeys,
                  const CheckOptions& options) {
  Report report;
  // Set before the checker runs, since Add decides at once whether to keep a text. KeyComparison
  // gets the same limit through the options.
  report.SetListLimit(options.listLimit);
  Checker(files, expectedKeys, options, report).Run();
  return report;
}

Report CheckFileblock(const std::string& name, const ExpectedKeysFn& expectedKeys,
                      const CheckOptions& options) {
  return CheckFiles(FilesOfFileblock(name), expectedKeys, options);
}

std::string FormatReport(const Report& report) {
  std::string out;
  for (const Finding& f : report.Findings()) {
    out += std::string(kFaults[static_cast<int>(f.fault)].title) + ": " + f.text + "\n";
  }
  for (Fault f : report.Faults()) {
    // The difference between count and listed texts is what the limit held back. With 250 findings
    // of one fault and 100 of them listed, the extra line says 150 more.
    const std::size_t listed = std::count_if(report.Findings().begin(), report.Findings().end(),
                                             [f](const Finding& x) { return x.fault == f; });
    if (report.Count(f) > listed) {
      out += std::string(kFaults[static_cast<int>(f)].title) + ": ... and " +
             Num(static_cast<std::int64_t>(report.Count(f) - listed)) + " more\n";
    }
  }
  for (const std::string& n : report.notes) out += "note: " + n + "\n";
  return out;
}

}  // namespace tomo::store::check
