// The fault sweep: a fixed bibliographic workload (create, open alone or shared, inserts with
// keys under the fileblock lock, edits, deletes, a flush, close, reopen and a walk, and a
// reorganisation of a copy) runs once to count the file calls of each kind, then once more for
// every N of each kind with the Nth call failing (once, or from then on).
//
// Each run asserts that
//   * every failing store call reports a number with a text, of the class the failed file call
//     can give (kAllowedErrors);
//   * after the program stops (the store is dropped without writing anything more), the
//     database opens alone and holds every record the workload was told is stored -- a record
//     counts as stored once a later unlock (shared), flush or close (alone) succeeded -- and
//     the checker either passes it or names the damage; a database that asks for a rebuild
//     (10010) is reorganised, its keys rebuilt, and must then be sound and complete;
//   * a reorganisation that reported success left a copy that is complete once its keys are
//     rebuilt.
//   * the text index beside the data file, kept by every change of the workload, is either
//     not trusted (its stamp does not name the data file) or agrees with every record; a run
//     without a fault leaves it trusted and agreeing;
// TOMO_FAULT_SWEEP_LONG=1 runs a bigger workload and sweeps "drive not ready" and "invalid
// handle" as well as "access denied".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bib_rules.h"
#include "records/bibrecord.h"
#include "records/record_keys.h"
#include "records/text_index.h"
#include "store/check/checker.h"
#include "store/internal/engine.h"
#include "store/internal/fileblock.h"
#include "store/isam.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/temp_dir.h"

namespace tomo::store {
namespace {

using platform::DosError;
using platform::Fault;
using platform::FileOp;
using records::BibRecord;
using records::Field;

constexpr std::int64_t kFreeMemory = 64ll * 1024 * 1024;
constexpr int kPoolBuffers = 12;  // small, so pages are written back during the workload
constexpr std::int32_t kLen = static_cast<std::int32_t>(records::kRecordLength);

// ---- what each failing file call may make a store call report -------------------------------

// Numbers any failure can bring about: the file marked for a rebuild, a close that could not
// finish or could not remove the fileblock lock a failed unlock left held, the consistency
// guard.
constexpr int kAnyFailure[] = {10010, 10160, 10170, 10322, 10323};

struct AllowedErrors {
  FileOp op;
  std::vector<int> numbers;
};
// A failed write: write error, undefined DOS error (a lock conflict when shared, 10355 while
// opening shared); a failed read: read error, undefined error, lock conflict; a failed sync:
// undefined error; a short read of the coordination file while opening or locking shared:
// its repair failed (10180); a failed rename: only the reorganisation renames; a failed lock or
// unlock: the lock numbers.
const std::vector<AllowedErrors>& AllowedTable() {
  static const std::vector<AllowedErrors> table = {
      {FileOp::kWrite, {10075, 10140, 10355, 10397}},
      {FileOp::kRead, {10060, 10070, 10140, 10180, 10355, 10397, 10399}},
      {FileOp::kSync, {10140, 10397}},
      {FileOp::kRename, {10399, 10410}},
      {FileOp::kLock, {10140, 10306, 10330, 10332, 10355, 10397, 10399}},
      {FileOp::kUnlock, {10140, 10340, 10341, 10342, 10345}},
  };
  return table;
}

// A DOS error with a number of its own gives that number on every call kind.
bool MappedDosError(DosError error, int number) {
  return (error == DosError::kDriveNotReady && number == 10110) ||
         (error == DosError::kInvalidHandle && number == 9904);
}

bool Allowed(FileOp op, DosError error, int number) {
  if (MappedDosError(error, number)) return true;
  if (std::find(std::begin(kAnyFailure), std::end(kAnyFailure), number) != std::end(kAnyFailure))
    return true;
  for (const AllowedErrors& row : AllowedTable()) {
    if (row.op == op)
      return std::find(row.numbers.begin(), row.numbers.end(), number) != row.numbers.end();
  }
  return false;
}

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::kWrite:
      return "write";
    case FileOp::kRead:
      return "read";
    case FileOp::kSync:
      return "sync";
    case FileOp::kRename:
      return "rename";
    case FileOp::kLock:
      return "lock";
    case FileOp::kUnlock:
      return "unlock";
    default:
      return "other";
  }
}

// ---- the records of the workload ------------------------------------------------------------

// Every record carries its workload id in note line 1; edits never change it.
std::string IdText(int id) {
  return "id=" + std::to_string(id);
}

BibRecord MakeBib(int id, int version) {
  static const char* const kWords[] = {"history", "printing", "types", "maps", "music", "x"};
  BibRecord r;
  r.SetText(Field::kAuthor1, "Author " + std::to_string(id % 7) + " " + std::to_string(id));
  r.SetText(Field::kTitle1, "Title " + std::to_string(id) + " v" + std::to_string(version));
  std::string kw;
  for (int w = 0; w < 3; ++w) kw += std::string(kWords[(id + version + w) % 6]) + " ";
  r.SetText(Field::kKeywords, kw);
  r.SetText(Field::kCreated, "05Mar93");
  r.SetNote(1, IdText(id));
  return r;
}

std::optional<int> IdOf(const BibRecord& r) {
  const std::string note = r.Note(1);
  if (note.rfind("id=", 0) != 0) return std::nullopt;
  return std::atoi(note.c_str() + 3);
}

// What the disk may hold for one record id: nullopt is "no live record".
using State = std::optional<BibRecord>;

struct RecordTrack {
  State believed;            // what the workload was told
  std::vector<State> maybe;  // states failed calls may have left, until a success replaces them
  std::vector<State> unconfirmed;  // states since the last confirmed write-out
  RecNo recno = 0;

  void Succeeded(const State& next) {
    unconfirmed.push_back(believed);
    for (const State& s : maybe) unconfirmed.push_back(s);
    maybe.clear();
    believed = next;
  }
  void Failed(const State& attempted) { maybe.push_back(attempted); }
  void Confirmed() { unconfirmed.clear(); }
  bool Acceptable(const State& s) const {
    auto same = [&s](const State& t) {
      return s.has_value() == t.has_value() && (!s || s->bytes() == t->bytes());
    };
    return same(believed) || std::any_of(maybe.begin(), maybe.end(), same) ||
           std::any_of(unconfirmed.begin(), unconfirmed.end(), same);
  }
};

// ---- one run --------------------------------------------------------------------------------

struct Failure {
  std::string call;
  int error;
};

struct RunResult {
  std::vector<Failure> failures;
  std::map<int, RecordTrack> tracks;
  bool created = false;      // FileblockCreate reported success
  bool reorganised = false;  // the copy's reorganisation reported success
  std::uint64_t injectedInReorganisation = 0;
  std::uint64_t injected = 0;
  // Faults injected inside the key maintenance of a record, whose key results the record
  // operations leave unchecked by design (the next rebuild restores agreement).
  std::uint64_t absorbedByKeys = 0;
};

struct Sizes {
  int records;
  std::vector<DosError> errors;  // the errors each fault is swept with
};

Sizes WorkloadSizes() {
  const char* longRun = std::getenv("TOMO_FAULT_SWEEP_LONG");
  if (longRun && std::string(longRun) == "1") {
    return {120, {DosError::kAccessDenied, DosError::kDriveNotReady, DosError::kInvalidHandle}};
  }
  return {16, {DosError::kAccessDenied}};
}

// Frees whatever the store still holds without writing: the program stops here.
void DropStore() {
  Engine& e = TheEngine();
  if (!e.initialised) return;
  for (auto& fb : e.open) fb->data.Close(), fb->index.Close();
  e.open.clear();
  e.cache.Release();
  e.initialised = false;
  e.net_mode = 0;
  e.station_slots = 0;
}

class Workload {
 public:
  Workload(std::string dir, bool shared, int records, const platform::FaultFileSystem& fs)
      : dir_(std::move(dir)), shared_(shared), records_(records), fs_(fs) {}

  RunResult Run() {
    const auto& p = records::kBibFileblock;
    BTInitIsam(shared_ ? 1 : 0, kFreeMemory - (kPoolBuffers + 1) * kBufferCost, false);
    if (!Ok("BTInitIsam")) return std::move(result_);
    FileblockCreate(Name(), p.record_length, p.key_count, p.keys);
    if (!Ok("FileblockCreate")) return std::move(result_);
    result_.created = true;
    FileblockOpen(fb_, Name(), false, false, false, shared_);
    if (!Ok("FileblockOpen")) return std::move(result_);
    MakeTextIndex();

    for (int id = 0; id < records_; ++id) Insert(id);
    for (int id = 1; id < records_; id += 3) Edit(id);
    for (int id = 2; id < records_; id += 5) Delete(id);
    FileblockFlushAll();
    if (Ok("FileblockFlushAll") && !shared_) ConfirmAll();
    for (int id = records_; id < records_ + 3; ++id) Insert(id);
    InsertRun(records_ + 3, 4);
    FileblockClose(fb_);
    if (!Ok("FileblockClose")) return std::move(result_);
    ConfirmAll();

    Walk();
    Reorganise();
    return std::move(result_);
  }

  std::string Name() const { return dir_ + "/BOOKS"; }
  std::string CopyName() const { return dir_ + "/COPY"; }

 private:
  // Records the result of the last store call; true when it succeeded.
  bool Ok(const std::string& call) {
    if (IsamSucceeded()) return true;
    result_.failures.push_back({call, IsamError()});
    return false;
  }

  // The text index, made under the lock as a rebuild makes it; every later change keeps it.
  void MakeTextIndex() {
    if (!Lock()) return;
    if (const int e = records::BuildTextIndex(fb_); e != 0) {
      result_.failures.push_back({"BuildTextIndex", e});
    }
    Unlock();
  }

  bool Lock() {
    FileblockLock(fb_);
    return Ok("FileblockLock");
  }
  void Unlock() {
    FileblockUnlock(fb_);
    if (Ok("FileblockUnlock") && shared_) ConfirmAll();
  }
  void ConfirmAll() {
    for (auto& [id, t] : result_.tracks) t.Confirmed();
  }
  // Runs one of the record key operations, counting the faults it absorbed.
  template <class KeyOp>
  void Keys(KeyOp&& op) {
    const std::uint64_t before = fs_.Injected();
    op();
    result_.absorbedByKeys += fs_.Injected() - before;
  }

  void Insert(int id) {
    if (!Lock()) return;
    RecordTrack& t = result_.tracks[id];
    const BibRecord r = MakeBib(id, 0);
    RecNo n = 0;
    RecordInsert(fb_, n, r.data());
    if (Ok("RecordInsert")) {
      t.recno = n;
      t.Succeeded(r);
      Keys([&] { records::InsertRecordKeys(fb_, n, r); });
    } else {
      t.Failed(r);
    }
    Unlock();
  }

  // count records from id under one lock, their slots in one write (RecordInsertRun), then
  // the keys of those stored.
  void InsertRun(int id, int count) {
    if (!Lock()) return;
    std::vector<BibRecord> rs;
    for (int i = 0; i < count; ++i) rs.push_back(MakeBib(id + i, 0));
    std::vector<RecNo> numbers(static_cast<std::size_t>(count));
    std::int32_t stored = 0;
    RecordInsertRun(fb_, count, rs.data(), numbers.data(), stored);
    Ok("RecordInsertRun");
    for (int i = 0; i < count; ++i) {
      RecordTrack& t = result_.tracks[id + i];
      if (i < stored) {
        t.recno = numbers[static_cast<std::size_t>(i)];
        t.Succeeded(rs[static_cast<std::size_t>(i)]);
        Keys([&] { records::InsertRecordKeys(fb_, t.recno, rs[static_cast<std::size_t>(i)]); });
      } else {
        t.Failed(rs[static_cast<std::size_t>(i)]);
      }
    }
    Unlock();
  }

  void Edit(int id) {
    RecordTrack& t = result_.tracks[id];
    if (!t.believed || !Lock()) return;
    BibRecord before;
    RecordRead(fb_, t.recno, before.data(), false);
    if (Ok("RecordRead")) {
      const BibRecord after = MakeBib(id, 1);
      RecordWrite(fb_, t.recno, after.data(), false);
      if (Ok("RecordWrite")) {
        t.Succeeded(after);
        Keys([&] { records::UpdateRecordKeys(fb_, t.recno, before, after); });
      } else {
        t.Failed(after);
      }
    }
    Unlock();
  }

  void Delete(int id) {
    RecordTrack& t = result_.tracks[id];
    if (!t.believed || !Lock()) return;
    Keys([&] { records::EraseRecordKeys(fb_, t.recno, *t.believed); });
    RecordErase(fb_, t.recno);
    if (Ok("RecordErase")) {
      t.Succeeded(std::nullopt);
    } else {
      t.Failed(std::nullopt);
    }
    Unlock();
  }

  // Reopens the closed database and reads it: every slot, every entry of the author key.
  void Walk() {
    FileblockOpen(fb_, Name(), false, false, false, shared_);
    if (!Ok("FileblockOpen (again)")) return;
    records::AttachTextIndex(fb_);
    BibRecord r;
    const RecNo slots = RecordSlots(fb_);
    Ok("RecordSlots");
    for (RecNo n = 1; n < slots; ++n) {
      RecordRead(fb_, n, r.data(), false);
      Ok("RecordRead (walk)");
    }
    RecNo n = 0;
    std::string key;
    KeyFindAtLeast(fb_, records::kAuthorKeyNo, n, key);
    for (int steps = 0; IsamSucceeded() && steps < 4 * records_; ++steps)
      KeyStepNext(fb_, records::kAuthorKeyNo, n, key);
    if (IsamErrorKind() != 1) Ok("KeyStepNext");
    FileblockClose(fb_);
    Ok("FileblockClose (again)");
  }

  // Reorganises a copy of the data file (no keys are built; they are rebuilt when verifying).
  void Reorganise() {
    std::error_code ec;
    std::filesystem::copy_file(Name() + ".DAT", CopyName() + ".DAT", ec);
    if (ec) return;
    const auto& p = records::kBibFileblock;
    const std::uint64_t before = fs_.Injected();
    ReorganizeDataFile(
        CopyName(), p.record_length, p.key_count, p.keys, p.record_length,
        [](const void*, int) { return std::string(); },
        [](const void* from, void* to, std::int32_t length) {
          const auto* src = static_cast<const std::uint8_t*>(from);
          if (src[0] | src[1] | src[2] | src[3]) return false;
          std::copy(src, src + length, static_cast<std::uint8_t*>(to));
          return true;
        });
    result_.injectedInReorganisation = fs_.Injected() - before;
    if (IsamSucceeded()) {
      result_.reorganised = true;
    } else {
      result_.failures.push_back({"ReorganizeDataFile", IsamError()});
    }
  }

  std::string dir_;
  bool shared_;
  int records_;
  const platform::FaultFileSystem& fs_;
  Fileblock* fb_ = nullptr;
  RunResult result_;
};

// ---- verification after the run -------------------------------------------------------------

// Inserts every live record's keys into the (empty) index of an open fileblock.
void RebuildKeys(Fileblock* fb) {
  BibRecord r;
  const RecNo slots = RecordSlots(fb);
  for (RecNo n = 1; n < slots; ++n) {
    RecordRead(fb, n, r.data(), true);
    if (IsamSucceeded() && records::RecordIsLive(r)) records::InsertRecordKeys(fb, n, r);
  }
}

// The live records of an open fileblock by workload id; a second record with one id is a fault.
std::map<int, BibRecord> LiveRecords(Fileblock* fb, std::vector<std::string>* problems) {
  std::map<int, BibRecord> live;
  BibRecord r;
  const RecNo slots = RecordSlots(fb);
  for (RecNo n = 1; n < slots; ++n) {
    RecordRead(fb, n, r.data(), true);
    if (!IsamSucceeded()) {
      problems->push_back("record " + std::to_string(n) +
                          " unreadable: " + std::to_string(IsamError()));
      continue;
    }
    if (!records::RecordIsLive(r)) continue;
    const std::optional<int> id = IdOf(r);
    if (!id) {
      problems->push_back("record " + std::to_string(n) + " has no workload id");
    } else if (!live.emplace(*id, r).second) {
      problems->push_back("id " + std::to_string(*id) + " is stored twice");
    }
  }
  return live;
}

void CompareWithTracks(const std::string& name, const std::map<int, BibRecord>& live,
                       const std::map<int, RecordTrack>& tracks, std::vector<std::string>* problems,
                       std::uint64_t* verified) {
  for (const auto& [id, t] : tracks) {
    auto it = live.find(id);
    const State found = it == live.end() ? State() : State(it->second);
    if (!t.Acceptable(found)) {
      problems->push_back(name + ": id " + std::to_string(id) +
                          (found ? " holds contents it was never told" : " is lost"));
    } else if (found) {
      ++*verified;
    }
  }
  for (const auto& [id, r] : live) {
    if (!tracks.count(id))
      problems->push_back(name + ": id " + std::to_string(id) + " was never stored");
  }
}

check::Report Check(const std::string& name) {
  check::CheckOptions options;
  options.layout = tomotool::BibLayout();
  return check::CheckFileblock(name, tomotool::BibExpectedKeys, options);
}

// Reorganises a fileblock that asked for a rebuild, rebuilds its keys and reopens it.
Fileblock* RepairAndOpen(const std::string& name, std::vector<std::string>* problems) {
  const auto& p = records::kBibFileblock;
  ReorganizeDataFile(
      name, p.record_length, p.key_count, p.keys, p.record_length,
      [](const void*, int) { return std::string(); },
      [](const void* from, void* to, std::int32_t length) {
        const auto* src = static_cast<const std::uint8_t*>(from);
        if (src[0] | src[1] | src[2] | src[3]) return false;
        std::copy(src, src + length, static_cast<std::uint8_t*>(to));
        return true;
      });
  if (!IsamSucceeded()) {
    problems->push_back("reorganisation failed: " + std::to_string(IsamError()));
    return nullptr;
  }
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name, false, false, false, false);
  if (!IsamSucceeded()) {
    problems->push_back("open after reorganisation: " + std::to_string(IsamError()));
    return nullptr;
  }
  RebuildKeys(fb);
  return fb;
}

struct Verified {
  std::vector<std::string> problems;
  std::uint64_t records = 0;
  bool text_index_agrees = false;  // the text index was trusted and held every record's bits
};

// Opens a fileblock alone as a program would after the failed run, repairs it when it asks
// for a rebuild, and compares it with what the workload was told. A run without a fault must
// leave it sound.
void VerifyFileblock(const std::string& name, const std::map<int, RecordTrack>& tracks,
                     bool alwaysRepair, bool faulted, Verified* v) {
  Fileblock* fb = nullptr;
  bool repaired = alwaysRepair;
  if (alwaysRepair) {
    FileblockOpen(fb, name, false, false, false, false);
    if (IsamSucceeded()) RebuildKeys(fb);
  } else {
    FileblockOpen(fb, name, false, false, false, false);
    if (IsamError() == 10010) {
      repaired = true;
      fb = RepairAndOpen(name, &v->problems);
    }
  }
  if (!IsamSucceeded() || !fb) {
    v->problems.push_back(name + ": open gives " + std::to_string(IsamError()));
    return;
  }
  const std::map<int, BibRecord> live = LiveRecords(fb, &v->problems);
  CompareWithTracks(name, live, tracks, &v->problems, &v->records);
  records::AttachTextIndex(fb);
  const records::TextIndexReport text = records::CheckTextIndex(fb);
  using TextState = records::TextIndexReport::State;
  if (text.state == TextState::kDiffers || text.state == TextState::kUnread) {
    v->problems.push_back(name + ": the text index is trusted but differs from " +
                          std::to_string(text.wrong_slots) + " records (first " +
                          std::to_string(text.first_wrong) + "), error " +
                          std::to_string(text.error));
  }
  v->text_index_agrees = text.state == TextState::kAgrees;
  FileblockClose(fb);
  if (!IsamSucceeded()) v->problems.push_back("close: " + std::to_string(IsamError()));

  const check::Report report = Check(name);
  if ((repaired || !faulted) && !report.Sound()) {
    v->problems.push_back(name + " not sound:\n" + check::FormatReport(report));
  } else if (!report.Sound() && report.Findings().empty()) {
    v->problems.push_back(name + ": damage counted but not named");
  }
}

// ---- the sweep ------------------------------------------------------------------------------

struct SweepCase {
  bool shared;
  FileOp op;
  bool persistent;
  bool short_io = false;  // reads and writes: transfer half instead of an error (disk full)
  int shard = 0;          // this case runs the N with (N - 1) % shards == shard
  int shards = 1;
};
// Reads and writes are the most frequent calls: their N are split over this many test cases,
// so each case stays short.
constexpr int kFrequentCallShards = 3;

// Set to one N, the sweep runs only that fault and prints every failing store call.
constexpr const char* kOnlyNVariable = "TOMO_FAULT_SWEEP_N";

std::string CaseText(const SweepCase& c) {
  return std::string(c.shared ? "Shared" : "Alone") + "_" + OpName(c.op) +
         (c.short_io ? "_short_" : "_") + (c.persistent ? "persistent" : "once") +
         (c.shards > 1 ? "_" + std::to_string(c.shard + 1) + "of" + std::to_string(c.shards) : "");
}
std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  return CaseText(info.param);
}
void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << CaseText(c);
}

struct Totals {
  std::uint64_t runs = 0;
  std::uint64_t injected = 0;
  std::uint64_t verified = 0;
  std::uint64_t failedCalls = 0;
  std::vector<std::uint64_t> silent;  // runs whose injected fault no store call reported
};

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override { platform::SetFreeMemoryForTesting(kFreeMemory); }
  void TearDown() override {
    DropStore();
    platform::SetFreeMemoryForTesting(std::nullopt);
  }

  // One run in a fresh directory with `fault` armed (not armed: nothing fails, the calls are
  // only counted); checks the reported errors and the files. Returns the calls of the swept
  // kind.
  std::uint64_t RunOnce(const Fault& fault, bool armed, Totals* totals) {
    tomo::testing::TempDir dir;
    const SweepCase& c = GetParam();
    Workload w(dir.path(), c.shared, WorkloadSizes().records, files_.fs());
    if (armed) {
      files_.fs().Arm(fault);
    } else {
      Fault none = fault;
      none.nth = ~std::uint64_t{0};
      files_.fs().Arm(none);
    }
    RunResult r = w.Run();
    const std::uint64_t calls = files_.fs().Calls(c.op);
    r.injected = files_.fs().Injected();
    files_.fs().Disarm();
    DropStore();

    const std::string what = std::string(OpName(c.op)) + " call " + std::to_string(fault.nth) +
                             (fault.persistent ? " and later" : "") + " failing (DOS error " +
                             std::to_string(static_cast<int>(fault.error)) + ")";
    for (const Failure& f : r.failures) {
      if (std::getenv(kOnlyNVariable)) std::printf("  %s -> %d\n", f.call.c_str(), f.error);
      const bool reorganisation = f.call == "ReorganizeDataFile";
      const bool known =
          !IsamErrorText(f.error).empty() ||
          (reorganisation && (f.error == 10465 || (f.error > 9500 && f.error < 9600)));
      EXPECT_TRUE(known) << what << ": " << f.call << " gives " << f.error << " (no text)";
      EXPECT_TRUE(armed && Allowed(c.op, fault.error, f.error))
          << what << ": " << f.call << " gives " << f.error << " " << IsamErrorText(f.error);
    }

    Verified v;
    BTInitIsam(0, kFreeMemory - (kPoolBuffers + 1) * kBufferCost, false);
    EXPECT_TRUE(IsamSucceeded());
    // A create that failed removes what it made; one that succeeded leaves a database.
    if (r.created || std::filesystem::exists(w.Name() + ".DAT")) {
      VerifyFileblock(w.Name(), r.tracks, false, armed, &v);
      if (!armed) {
        EXPECT_TRUE(v.text_index_agrees) << "a run without a fault";
      }
    }
    if (r.reorganised) VerifyFileblock(w.CopyName(), r.tracks, true, armed, &v);
    IsamShutdown();
    DropStore();
    for (const std::string& p : v.problems) ADD_FAILURE() << what << ": " << p;

    ++totals->runs;
    totals->failedCalls += r.failures.size();
    if (r.injected > r.absorbedByKeys && r.failures.empty()) {
      totals->silent.push_back(fault.nth);
      // Every failed file call that changes or reads the database reaches some store result;
      // only a lock release may be dropped (closing the file releases it anyway).
      EXPECT_EQ(c.op, FileOp::kUnlock) << what << ": no store call reported the failure";
    }
    totals->injected += r.injected;
    totals->verified += v.records;
    return calls;
  }

  platform::ScopedFaultFiles files_;
};

TEST_P(FaultSweep, EveryFailingCallIsReportedAndStoredRecordsSurvive) {
  const SweepCase& c = GetParam();
  Fault fault;
  fault.op = c.op;
  fault.persistent = c.persistent;
  fault.short_transfer = c.short_io;
  const char* only = std::getenv(kOnlyNVariable);
  Totals totals;
  fault.nth = 1;
  const std::uint64_t calls = RunOnce(fault, false, &totals);
  if ((c.op != FileOp::kLock && c.op != FileOp::kUnlock) || c.shared) {
    EXPECT_GT(calls, 0u) << "the workload makes no such call";
  }
  const std::vector<DosError> errors =
      c.short_io ? std::vector<DosError>{DosError::kNone} : WorkloadSizes().errors;
  for (DosError error : errors) {
    fault.error = error;
    for (std::uint64_t n = 1; n <= calls && !HasFatalFailure(); ++n) {
      if (only && n != std::strtoull(only, nullptr, 10)) continue;
      if (static_cast<int>((n - 1) % static_cast<std::uint64_t>(c.shards)) != c.shard) continue;
      fault.nth = n;
      RunOnce(fault, true, &totals);
    }
  }
  std::string silent;
  for (std::uint64_t n : totals.silent) silent += " " + std::to_string(n);
  std::printf(
      "fault sweep %s: %llu faults injected, %llu runs, %llu failing store calls, %llu records "
      "verified; not reported by any call: %zu (N =%s)\n",
      CaseText(c).c_str(), static_cast<unsigned long long>(totals.injected),
      static_cast<unsigned long long>(totals.runs),
      static_cast<unsigned long long>(totals.failedCalls),
      static_cast<unsigned long long>(totals.verified), totals.silent.size(), silent.c_str());
}

// Adds the case, split into shards when its calls are frequent.
void AddCase(std::vector<SweepCase>& cases, SweepCase c) {
  c.shards = c.op == FileOp::kRead || c.op == FileOp::kWrite ? kFrequentCallShards : 1;
  for (c.shard = 0; c.shard < c.shards; ++c.shard) cases.push_back(c);
}

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> cases;
  for (bool shared : {false, true}) {
    for (FileOp op : {FileOp::kWrite, FileOp::kRead, FileOp::kSync, FileOp::kRename, FileOp::kLock,
                      FileOp::kUnlock}) {
      for (bool persistent : {false, true}) AddCase(cases, {shared, op, persistent});
    }
    for (FileOp op : {FileOp::kWrite, FileOp::kRead}) {
      for (bool persistent : {false, true}) AddCase(cases, {shared, op, persistent, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Workload, FaultSweep, ::testing::ValuesIn(AllCases()), CaseName);

// Found by the sweep: the reorganisation took the first read of NAME.SAV that transferred less
// than a slot for the end of the file, whatever its size, deleted NAME.SAV and reported
// success, losing every record from that slot on. A short read of a slot wholly inside the
// file is a read error (10070) and NAME.SAV is kept.
TEST(ReorganizeShortRead, AShortReadInsideTheOldDataFileIsAnErrorNotItsEnd) {
  platform::SetFreeMemoryForTesting(kFreeMemory);
  tomo::testing::TempDir dir;
  const std::string name = dir / "BOOKS";
  const auto& p = records::kBibFileblock;
  BTInitIsam(0, kFreeMemory - (kPoolBuffers + 1) * kBufferCost, false);
  FileblockCreate(name, p.record_length, p.key_count, p.keys);
  Fileblock* fb = nullptr;
  FileblockOpen(fb, name, false, false, false, false);
  ASSERT_TRUE(IsamSucceeded());
  for (int id = 0; id < 3; ++id) {
    const BibRecord r = MakeBib(id, 0);
    RecNo n = 0;
    RecordInsert(fb, n, r.data());
  }
  FileblockClose(fb);
  ASSERT_TRUE(IsamSucceeded());

  platform::ScopedFaultFiles files;
  Fault shortRead;
  shortRead.op = FileOp::kRead;
  shortRead.nth = 2;  // the second slot of NAME.SAV
  shortRead.error = DosError::kNone;
  shortRead.short_transfer = true;
  shortRead.path_filter = ".SAV";
  files.fs().Arm(shortRead);
  ReorganizeDataFile(
      name, p.record_length, 0, {}, p.record_length, [](const void*, int) { return std::string(); },
      [](const void* from, void* to, std::int32_t length) {
        std::copy_n(static_cast<const std::uint8_t*>(from), length, static_cast<std::uint8_t*>(to));
        return true;
      });
  const int reorganised = IsamError();
  files.fs().Disarm();
  if (reorganised == 0) {
    FileblockOpen(fb, name, false, false, false, false);
    ASSERT_TRUE(IsamSucceeded());
    EXPECT_EQ(RecordsInUse(fb), 3) << "the reorganisation reported success and lost records";
    FileblockClose(fb);
  } else {
    EXPECT_EQ(reorganised, 10070);
    EXPECT_TRUE(std::filesystem::exists(name + ".SAV")) << "the old records must be kept";
  }
  IsamShutdown();
  DropStore();
  platform::SetFreeMemoryForTesting(std::nullopt);
}

}  // namespace
}  // namespace tomo::store
