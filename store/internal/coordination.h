// The coordination file NAME.DIA of a shared fileblock, and the byte-range locks on it.
//
// f = (KeyCount + 1) div 8 + 1 bytes is one change set: bit i (byte i div 8, value
// 2^(i mod 8)) is element i: 0 the data header, k = 1..KeyCount key k, KeyCount + 1
// "something changed" (set whenever the set is not empty).
//
//   OFFSET      SIZE  CONTENT
//   0           1     a byte written as 0 when the file is made
//   1           2     marker 2000 (16-bit little-endian) once initialised
//   3           f     area 0: no change set (its first byte is the open lock)
//   3 + s * f   f     area of station slot s (1..100): changes waiting for that station
//
// A fresh file is 1 byte long; an initialised one 3 + 101 x f bytes. Lock regions, several
// beyond the end of the file:
//
//   LOCK                    REGION                        HELD
//   station slot s          1 byte at 2,147,483,647 - s   open .. close
//   open lock               byte 3                        during FileblockOpen (waited for
//                                                         as the fileblock lock, locally)
//   initialisation lock     3 + f, 100 x f                while (re)initialising
//   fileblock lock          3, 101 x f                    FileblockLock .. FileblockUnlock
//   read lock of station s  3 + s x f, f                  during one reading operation
//   turnstile               1 byte at 2,147,483,647 - 101 while a writer waits for the
//                                                         fileblock lock
//   readers waiting         1 byte at 2,147,483,647 - 102 shared, while a reader waits for
//                                                         its read lock (local files)
//   writer's run (gate)     1 byte at 2,147,483,647 - 103 by a writer in a run of locks
//                                                         beside waiting readers (local files)
//
// The turnstile keeps a stream of readers from locking a writer out: the byte-range locks of
// the operating system do not queue, so a writer polling for all areas could wait for ever
// while readers keep taking their own. A writer whose first attempt fails holds the turnstile
// while it waits (one that gets the lock at once never touches it); a reader
// tests it before taking its area, so no new reader starts while a writer waits, and the areas
// held drain within microseconds. A reader reading in a stream tests the turnstile again only
// when its last pass is kTurnstileRecheckUs old: a lock of its own area is then the one call a
// read needs beyond the read of the area, and no reader starts more than that long after a
// writer began to wait.
//
// The hand-over between a busy writer and waiting readers (local files, whose lock waits the
// kernel ends at the release: File::WaitsForLocks). A writer that unlocks and locks again at
// once would always win against readers that must first wake up, and a hand-over at every
// change would spend most of the time waking sleeping processes up, so readers and writer take
// turns: the writer runs of kWriterPhaseUs, the readers turns of kMaxTurnUs (longer, so that
// readers beside a writer that never stops keep more than half of their own rate):
//   * a reader whose read lock is refused holds "readers waiting" shared and waits in the
//     kernel: for the turnstile (a writer waiting before it goes first), for the gate (at most
//     twice a run: a writer that stopped in the middle of a run keeps it), then for its own
//     area; it lets go of "readers waiting" once it holds the area (or gives up). Its turn then
//     lasts as long as it waited since the turnstile (at most kMaxTurnUs): until then it takes
//     its area without testing the turnstile;
//   * a writer's run of locks begins at a lock taken after a pause (kMaxTurnUs or more since
//     its last release: the readers had that time), right after the readers' turn, or after
//     another writer went first; it goes on through locks taken again at once, also when a
//     read slipped in between two of them (a new run at every such lock would never grow old,
//     and the readers would get one read per lock of the writer). About to take the fileblock
//     lock, the writer tests "readers waiting". While readers wait, its run holds the gate;
//     once the run is kWriterPhaseUs old it lets the gate go, waits (at most kQueueWaitMs)
//     until each waiting reader has its area, sleeps through their turn (kMaxTurnUs: a wait in
//     the kernel would end at the first moment between two reads when every area happens to be
//     free; it ends early once the readers are seen idle several times in a row, so that a
//     read or two in the way does not cost a whole turn) and takes the gate for its next run.
//     Readers found reading in the way of a run that is over get the same turn. Then, and whenever
//     another writer waits in the turnstile, it queues as any writer does: the turnstile, then
//     every area, both waited for in the kernel.
// A writer waits for "readers waiting" holding no lock of the coordination file but its slot
// (and no gate), and a reader holding it waits for the turnstile, the gate or its area only,
// whose holders never wait for a reader: no one waits in a circle, and every wait ends at its
// time limit anyway (a killed process's locks go with it). On a network file system every test is a
// round trip: stations there skip the hand-over; a waiting writer (or open) waits in the
// kernel, which passes the wait on to the server, for the turnstile and then for the fileblock
// lock (LockExclusiveWaitingRemote), so the server hands the lock on one round trip after its
// release, and a refused reader queues the same way (the turnstile, then its area), so that a
// writer locking again at once finds the turnstile held and lets it in. A station of an older build
// neither holds nor tests these two bytes: beside it the locks stay correct, only the hand-over is
// lost (its writer may win again at once, its readers poll).
//
// Invariants:
//   1. A station changes the data or index files only while it holds the fileblock lock, and
//      writes everything out and notifies every other area before releasing it.
//   2. The fileblock lock covers every area, so no reader refreshes while a writer writes:
//      a refresh never sees a half-written change.
//   3. Readers lock only their own area and never block one another.
//   4. Within a station locks are taken in the order open lock, station slot, initialisation
//      lock; later the fileblock lock or a read lock, never both (the turnstile and "readers
//      waiting" only while waiting for one of them).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_system.h"

namespace tomo::store::share {

constexpr int kStationSlots = 100;
constexpr std::uint16_t kMarker = 2000;
constexpr std::uint64_t kSlotLockTop = 2147483647;  // slot s locks the byte kSlotLockTop - s
constexpr std::uint64_t kMarkerOffset = 1;
constexpr std::uint64_t kAreasOffset = 3;

// Lock waits: a total time T and retries every 64 ms; the first attempt waits T div 55 clock
// ticks of 1/18.2 s.
constexpr int kRetryMs = 64;
constexpr int kFileblockLockMs = 4 * 768;  // also the open lock
constexpr int kReadLockMs = 768;
// Polls of a waiting lock: the longest pause of the first phase, and that of a writer second in
// line on a network file system.
constexpr int kMaxPollUs = 2000;
constexpr int kRemoteSecondInLinePollUs = 16000;
// A writer on a network file system that locks within this time of its unlock lets a waiting
// writer or open go first.
constexpr int kRemoteAtOnceMs = 5;
// The longest a writer waits for readers that wait for their read locks to get them.
constexpr int kQueueWaitMs = 10;
// A writer that locks again and again goes on for this long (from the first lock of its run)
// before it lets waiting readers in (every hand-over costs two wake-ups of sleeping processes,
// so turns much shorter than that would spend most of the time waking up); the readers' turn
// that follows lasts kMaxTurnUs, and a reader's own turn after a wait as long as its wait for
// the area, at most kMaxTurnUs.
constexpr std::int64_t kWriterPhaseUs = 2000;
constexpr std::int64_t kMaxTurnUs = 3000;

struct Region {
  std::uint64_t offset;
  std::uint64_t length;
};

// The sizes and lock regions of one fileblock's coordination file.
class Geometry {
 public:
  explicit Geometry(int keyCount) : key_count_(keyCount), f_((keyCount + 1) / 8 + 1) {}
  int f() const { return f_; }
  int key_count() const { return key_count_; }
  int changed_bit() const { return key_count_ + 1; }
  std::uint64_t InitialisedSize() const { return kAreasOffset + 101ull * f_; }
  std::uint64_t AreaOffset(int slot) const { return kAreasOffset + std::uint64_t(slot) * f_; }
  Region StationSlot(int slot) const { return {kSlotLockTop - slot, 1}; }
  Region OpenLock() const { return {kAreasOffset, 1}; }
  Region InitialisationLock() const { return {kAreasOffset + f_, 100ull * f_}; }
  Region FileblockLock() const { return {kAreasOffset, 101ull * f_}; }
  Region ReadLock(int slot) const { return {AreaOffset(slot), std::uint64_t(f_)}; }
  Region Turnstile() const { return {kSlotLockTop - kStationSlots - 1, 1}; }
  Region ReadersWaiting() const { return ReadersWaitingBeside(Turnstile()); }
  // "readers waiting" is the byte below the turnstile.
  static Region ReadersWaitingBeside(Region turnstile) { return {turnstile.offset - 1, 1}; }
  Region WriterRun() const { return WriterRunBeside(Turnstile()); }
  static Region WriterRunBeside(Region turnstile) { return {turnstile.offset - 2, 1}; }
  // Areas notified in one read-modify-write piece.
  int AreasPerPiece() const { return 513 / f_; }

 private:
  int key_count_;
  int f_;
};

// A change set of f bytes.
class ChangeSet {
 public:
  explicit ChangeSet(int f) : bytes_(static_cast<std::size_t>(f), 0) {}
  void Set(int bit) { bytes_[bit / 8] |= std::uint8_t(1u << (bit % 8)); }
  bool Test(int bit) const { return bytes_[bit / 8] & (1u << (bit % 8)); }
  void SetAll() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }
  bool AllSet() const;
  bool Empty() const;
  void Clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }
  void Merge(const ChangeSet& o);
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A reader's last pass of the turnstile (microseconds of the steady clock; kNever: none).
constexpr std::int64_t kNever = -1;
constexpr std::int64_t kTurnstileRecheckUs = 200;
// On a network file system every test is a round trip, and a step takes longer than 200 us by
// itself: a reader there tests the turnstile again after 5 ms.
constexpr std::int64_t kRemoteTurnstileRecheckUs = 5000;
struct TurnstilePass {
  std::int64_t passed_us = kNever;
  std::int64_t window_us = kTurnstileRecheckUs;  // longer only in tests
  std::int64_t turn_us = kNever;  // after a wait for the read lock: its turn (<= kMaxTurnUs)
  std::int64_t Window() const { return turn_us != kNever ? turn_us : window_us; }
};
// A writer's run of locks: it begins at a lock taken while no reader waited or right after the
// readers' turn, and ends when waiting readers get theirs.
// How the readers' last turn ended: they had all of it, or they stopped reading before.
enum class TurnEnd { kNone, kFull, kIdle };
struct WriterPhase {
  std::int64_t run_start_us = kNever;  // when the run's first lock was granted
  std::int64_t released_us = kNever;   // when the last of its locks was let go (WriterReleased)
  bool holds_gate = false;             // "writer's run" held (while readers wait)
  TurnEnd last_turn = TurnEnd::kNone;
};
// Notes the release of a fileblock lock taken with phase: a writer that locks again within
// kMaxTurnUs goes on with its run; a longer pause was the readers' turn, and the next lock
// begins a new run.
void WriterReleased(WriterPhase& phase);

// Takes an exclusive lock, waiting up to about twice totalMs as the lock timing prescribes:
// polling for T div 55 ticks, then one attempt every 64 ms while the counted time is below T.
// kLockViolation when it was not obtained.
platform::DosError LockWaiting(platform::File& file, Region r, int totalMs);
// The fileblock lock: as LockWaiting, holding the turnstile while it waits (on a local file in
// the kernel, after letting waiting readers in first; see the hand-over). A writer that finds
// another writer in the turnstile is second in line at best: it polls at most
// secondInLinePollUs apart (on a network file system every attempt is a round trip, and the
// attempts of the waiting stations slow the server down for the station that holds the lock).
// phase (optional) lets a writer that locks again at once go on for kWriterPhaseUs beside
// waiting readers; without it the readers go first at every lock.
platform::DosError LockExclusiveWaiting(platform::File& file, Region r, Region turnstile,
                                        int totalMs, int secondInLinePollUs = kMaxPollUs,
                                        WriterPhase* phase = nullptr);
// The fileblock lock on a network file system: as LockExclusiveWaiting, within the same bound,
// but a waiter waits in the operating system, first for the turnstile, then for the lock. Every
// lock attempt there is a round trip, and a poll period is lost at every hand-over: a server
// that passes waits on wakes the next writer one round trip after the holder lets go. Where
// the lock calls cannot wait, they are polled (the turnstile at most
// kRemoteSecondInLinePollUs apart).
// A writer that locks again at once (againAtOnce: within kRemoteAtOnceMs of its unlock, as a
// batched import does) first tests the turnstile and, when someone waits there, queues behind
// them: a server does not hand a released lock to a waiter before the holder's next attempt
// arrives, so the holder would win again and again while the waiter holds the turnstile and
// keeps every reader out.
platform::DosError LockExclusiveWaitingRemote(platform::File& file, Region r, Region turnstile,
                                              int totalMs, bool againAtOnce = false);
// A read lock: as LockWaiting, each attempt first passing the turnstile, except a first attempt
// within pass->Window() of the last pass, which locks the area at once. On a local file a
// refused reader waits in the kernel under "readers waiting" (see the hand-over above); on a
// network share it queues in the turnstile, then for its area, until the same time limit.
platform::DosError LockSharedWaiting(platform::File& file, Region r, Region turnstile, int totalMs,
                                     TurnstilePass* pass);
// Tests only: lock waits take percent / 100 of their time (100 restores the real waits), so
// that a test can run through many waits of a lock held by another process.
void SetLockWaitScaleForTesting(int percent);
// Tests only: false makes this process lock as a station of an older build does (no hand-over,
// every wait polled), so that one test can run both kinds of station side by side.
void SetHandOverForTesting(bool on);
// One attempt, no waiting.
platform::DosError LockOnce(platform::File& file, Region r);
platform::DosError Unlock(platform::File& file, Region r);

}  // namespace tomo::store::share
