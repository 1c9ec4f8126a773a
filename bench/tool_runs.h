// W9: the administrator's one-shot tools on the loaded database, each run as a process of its
// own so its time and peak memory are those of a command started from the shell: the check of
// the whole database against SQLite's PRAGMA integrity_check, and the listing of one author
// prefix (tomotool keys NAME 1 PREFIX) against an index range SELECT.
//
// A tool run starts this program again (the command RunBench was given to start it with, its
// first word the program's path) with the internal option "--job NAME ARGS...". The job process
// does the work and prints one line, "SECONDS PEAK_KB COUNT": the time of the work from the
// store's (or SQLite's) start to its shutdown, the process's peak resident memory (VmHWM of
// /proc/self/status, the program image included) and the result count both sides compare
// (faults found, entries listed). A peak taken from the parent's rusage would be at least the
// size of the bench process that forked it, so the job reads its own.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench/dataset.h"
#include "bench/harness.h"

namespace tomo::bench {

// What a job's work gave: its time and its result count.
struct JobOutcome {
  double seconds = 0;
  std::int64_t count = 0;
};
// One job's body: false with error set when it failed.
using JobBody = bool (*)(const std::vector<std::string>& args, JobOutcome& out, std::string& error);

// Runs "--job" args (args[0] the job's name) in this process: prints the job's line to out
// and returns 0, or prints the failure to err and returns 1 (2 for an unknown job).
int RunJobHere(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One tool run in a process of its own; the figures, or nullopt with error set.
struct ToolRun {
  double seconds = 0;
  double peak_mb = 0;
  std::int64_t count = 0;
};
std::optional<ToolRun> RunToolProcess(const Plan& plan, const std::vector<std::string>& job,
                                      std::string& error);

// W9's figures of one side ("W9 check", "W9 check peak", "W9 keys", "W9 keys peak"): the check
// job once, the keys job kKeysRuns times over plan.prefixes[0] (the median time, the largest
// peak). Throws nothing: a failed run leaves its rows out and sets error.
inline constexpr int kKeysRuns = 5;
void ToolFigures(const Plan& plan, const std::vector<std::string>& check_job,
                 const std::vector<std::string>& keys_job, SideResults& out);

// W9's many queries in one run ("W9 keys many", "W9 search many"): plan.many_prefixes written
// to query files in dir, each side's answers to a file there, one line a match (the block
// header lines "> ..." not counted). The store's side is the tomotool program itself, `keys NAME
// 1 --queries FILE` and `search NAME --queries FILE` with lines "--author", a TAB and the prefix,
// timed from its start to its end by this process; it runs only when this program is tomotool
// (bench started as "tomotool bench"), else the rows show "-". SQLite's side is the jobs
// sqlite-keys-many and sqlite-search-many (FILE QUERIES ANSWERS), one connection for all.
// "W9 search one" is one `search NAME --author P` (the first five-character prefix) against the
// search job with that one query, the median of kKeysRuns processes. Both sides are timed from
// the start to the end of their process, each a process of this same program.
void ManyQueryProgramFigures(const Plan& plan, const std::string& name, const std::string& dir,
                             SideResults& out);
void ManyQueryJobFigures(const Plan& plan, const std::string& file, const std::string& dir,
                         SideResults& out);

// A job's open, work and close timed into out (body returns the count); a thrown Failure (the
// side's own failure type, its text in .what) becomes the job's error.
template <class Failure, class Body>
bool TimedJob(Body&& body, JobOutcome& out, std::string& error) {
  try {
    Stopwatch watch;
    watch.Start();
    const std::int64_t result = body();
    watch.Stop();
    out = {watch.Seconds(), result};
    return true;
  } catch (const Failure& f) {
    error = f.what;
    return false;
  }
}

// The job bodies of each side (sqlite_side.cc, store_side.cc): args are the database (the
// SQLite file; the store's fileblock name and its pool in bytes) and for keys the prefix.
bool SqliteCheckJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool SqliteKeysJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool StoreCheckJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool StoreKeysJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool SqliteKeysManyJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool SqliteSearchManyJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);

}  // namespace tomo::bench
