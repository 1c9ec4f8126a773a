/*
 * Times the same workloads on SQLite and on the record store and reports the figures side by side,
 * as a table and, on request, as CSV. RunBench parses the options, settles a work directory, then
 * for each size builds one Plan, runs SQLite once and the store once per pool size. Both sides
 * hand back figures under string keys, and kRowKinds turns those keys into rows, so a figure with
 * no entry there is not shown. A run that reports an error makes the exit status 1 but does not
 * stop the later ones. The work directory has to outlive the runs, as both sides are given its
 * path.
 */
#include "bench/bench.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "bench/dataset.h"
#include "bench/options.h"
#include "bench/report.h"
#include "bench/sqlite_side.h"
#include "bench/store_side.h"
#include "bench/tool_runs.h"

namespace tomo::bench {
namespace {

// The rows of the report: key in SideResults, workload number and how the row reads.
struct RowKind {
  // Must match the string a side stores its figure under, character for character; a mismatch
  // raises no error, it only leaves the figure out of the row.
  const char* key;
  int workload;
  const char* what;
  const char* unit;
  Sense sense;
  // "W3 range", for example, names "W3" here, so the one-lock store figure is set against SQLite's
  // plain W3 figure.
  const char* sqlite_key = nullptr;  // the SQLite figure beside it, when not the same key
};
// The order here is the order of the rows in the table and the CSV.
constexpr RowKind kRowKinds[] = {
    {"W1", 1, "bulk load one lock", "rec/s", Sense::kHigherIsBetter},
    {"W1 flush", 1, "explicit flush", "ms", Sense::kLowerIsBetter},
    {"W2", 2, "load lock per record", "rec/s", Sense::kHigherIsBetter},
    {"W3", 3, "exact author lookups", "ops/s", Sense::kHigherIsBetter},
    {"W3 range", 3, "exact author one lock", "ops/s", Sense::kHigherIsBetter, "W3"},
    {"W4", 4, "author prefix lookups", "ops/s", Sense::kHigherIsBetter},
    {"W4 range", 4, "author prefix one lock", "ops/s", Sense::kHigherIsBetter, "W4"},
    {"W5", 5, "keyword lookups", "ops/s", Sense::kHigherIsBetter},
    {"W5 range", 5, "keyword one lock", "ops/s", Sense::kHigherIsBetter, "W5"},
    {"W6", 6, "full-record scan", "rec/s", Sense::kHigherIsBetter},
    {"W6 range", 6, "scan in runs of slots", "rec/s", Sense::kHigherIsBetter, "W6"},
    {"W7 edit", 7, "edit", "ops/s", Sense::kHigherIsBetter},
    {"W7 erase", 7, "erase", "ops/s", Sense::kHigherIsBetter},
    {"W7 reinsert", 7, "insert into freed slots", "rec/s", Sense::kHigherIsBetter},
    {"W7 size", 7, "file bytes after W7", "bytes", Sense::kLowerIsBetter},
    {"W8 writer alone", 8, "writer alone", "rec/s", Sense::kHigherIsBetter},
    {"W8 readers alone", 8, "readers alone (sum)", "ops/s", Sense::kHigherIsBetter},
    {"W8 writer", 8, "writer inserts", "rec/s", Sense::kHigherIsBetter},
    {"W8 readers", 8, "reader lookups (sum)", "ops/s", Sense::kHigherIsBetter},
    {"W9 check", 9, "check whole database", "ms", Sense::kLowerIsBetter},
    {"W9 check peak", 9, "check peak memory", "MB", Sense::kLowerIsBetter},
    {"W9 keys", 9, "keys prefix one-shot", "ms", Sense::kLowerIsBetter},
    {"W9 keys peak", 9, "keys peak memory", "MB", Sense::kLowerIsBetter},
    {"W9 keys many", 9, "keys 1000 prefixes", "ms", Sense::kLowerIsBetter},
    {"W9 search many", 9, "search 1000 authors", "ms", Sense::kLowerIsBetter},
    {"W9 search one", 9, "search author one-shot", "ms", Sense::kLowerIsBetter},
    {"W10 tix", 10, "export TIX author-title", "rec/s", Sense::kHigherIsBetter},
    {"W10 tix peak", 10, "TIX export peak memory", "MB", Sense::kLowerIsBetter},
    {"W10 delimited", 10, "delimited export", "rec/s", Sense::kHigherIsBetter},
    {"W10 delimited peak", 10, "delimited peak memory", "MB", Sense::kLowerIsBetter},
    {"W10 bib", 10, "export BibTeX", "rec/s", Sense::kHigherIsBetter},
    {"W10 bib peak", 10, "BibTeX peak memory", "MB", Sense::kLowerIsBetter},
    {"W10 ris", 10, "export RIS", "rec/s", Sense::kHigherIsBetter},
    {"W10 ris peak", 10, "RIS peak memory", "MB", Sense::kLowerIsBetter},
    {"W10 json", 10, "export CSL-JSON", "rec/s", Sense::kHigherIsBetter},
    {"W10 json peak", 10, "CSL-JSON peak memory", "MB", Sense::kLowerIsBetter},
    {"W11 author", 11, "author search to 1000", "ops/s", Sense::kHigherIsBetter},
    {"W11 keyword", 11, "keyword search to 1000", "ops/s", Sense::kHigherIsBetter},
    {"W11 scan", 11, "full-record search", "rec/s", Sense::kHigherIsBetter},
    {"W11 and", 11, "boolean AND search", "rec/s", Sense::kHigherIsBetter},
    {"W11 read", 11, "data file read (cat)", "MB/s", Sense::kHigherIsBetter},
    {"W12 load", 12, "load with text index", "rec/s", Sense::kHigherIsBetter},
    {"W12 rare", 12, "text search rare term", "ops/s", Sense::kHigherIsBetter},
    {"W12 tenth", 12, "text search tenth term", "ops/s", Sense::kHigherIsBetter},
    {"W12 every", 12, "text search every term", "ops/s", Sense::kHigherIsBetter},
    {"W12 rare first", 12, "rare term first query", "ms", Sense::kLowerIsBetter},
    {"W12 tenth first", 12, "tenth term first query", "ms", Sense::kLowerIsBetter},
    {"W12 every first", 12, "every term first query", "ms", Sense::kLowerIsBetter},
    {"W12 size", 12, "text index bytes", "bytes", Sense::kLowerIsBetter},
};

// A work directory: the one given, or a fresh temporary one removed at the end.
class WorkDir {
 public:
  // A given directory is created with its parents if need be and is never removed. A failure to
  // create it is ignored here, and path_ is set all the same.
  explicit WorkDir(const std::string& given) {
    if (!given.empty()) {
      path_ = given;
      std::error_code ec;
      std::filesystem::create_directories(path_, ec);
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "tomo-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the writable string. If it fails,
    // path_ stays empty, which RunBench tests for.
    if (::mkdtemp(tmpl.data())) {
      path_ = tmpl;
      owned_ = true;
    }
  }
  ~WorkDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  // A copy would have the same owned_ flag, and the first of the two destroyed would remove the
  // directory under the other.
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owned_ = false;
};

// The store's file names are cut to 64 characters: "DIR/o1.DAT" must fit.
constexpr std::size_t kLongestStoreName = 64;
// Seven characters, the terminating NUL not counted, which leaves 57 of the 64 for the directory
// path.
constexpr std::size_t kStoreNameTail = sizeof("/o1.DAT") - 1;

// Makes one row per kRowKinds entry whose workload is in the plan. A row is made even when a side
// has no figure for it; that side's field then keeps its default.
std::vector<Row> MakeRows(const Plan& plan, const SideResults& ours, const SideResults& sqlite,
                          const std::string& pool) {
  std::vector<Row> rows;
  for (const RowKind& kind : kRowKinds) {
    if (plan.workloads.count(kind.workload) == 0) continue;
    Row row;
    row.n = plan.n;
    row.workload = std::string(1, 'W');
    row.workload += std::to_string(kind.workload);
    row.what = kind.what;
    row.pool = pool;
    row.unit = kind.unit;
    row.sense = kind.sense;
    if (auto it = ours.figures.find(kind.key); it != ours.figures.end()) row.ours = it->second;
    const char* sqlite_key = kind.sqlite_key ? kind.sqlite_key : kind.key;
    if (auto it = sqlite.figures.find(sqlite_key); it != sqlite.figures.end()) {
      row.sqlite = it->second;
    }
    rows.push_back(row);
  }
  return rows;
}

// States the conditions the figures were taken under, so that saved output can be read by itself.
// The core count prints as 0 where the platform cannot tell it.
void PrintPreamble(std::ostream& out, const Options& o, const std::string& dir) {
  out << "tomo bench: the keyed record store against SQLite " << SqliteVersion() << "\n"
      << "machine: " << std::thread::hardware_concurrency() << " cores; work directory " << dir
      << "\n"
      << "durability: store writes without fsync per operation (FileblockUnlock writes out, no "
         "commit); SQLite journal_mode=WAL, synchronous=OFF; the explicit flush rows measure "
         "FileblockFlushAll against a synchronous=FULL wal_checkpoint(TRUNCATE)\n"
      << "seed " << o.seed << ", W8 readers " << o.readers << "\n";
}

}  // namespace

// Returns 0 on success or help, 1 when a run or a file fails, 2 for bad options or too long a
// directory path; with --job the status is RunJobHere's.
int RunBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::vector<std::string>& self) {
  // Tested before ParseOptions, and only as the first argument: what follows it belongs to the job
  // and not to the benchmark's own options.
  if (!args.empty() && args[0] == "--job")
    return RunJobHere({args.begin() + 1, args.end()}, out, err);
  std::string error;
  std::optional<Options> options = ParseOptions(args, error);
  if (!options) {
    err << "bench: " << error << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    out << kUsage;
    return 0;
  }
  // Lives until RunBench returns, so a temporary directory is removed on the early returns below
  // as well.
  WorkDir dir(options->dir);
  if (dir.path().empty()) {
    err << "bench: cannot make a temporary work directory\n";
    return 1;
  }
  // A path of 57 characters passes (57 + 7 = 64), one of 58 is refused. This holds for a temporary
  // directory too, whose length depends on the system's temporary path.
  if (dir.path().size() + kStoreNameTail > kLongestStoreName) {
    err << "bench: the work directory path is too long for the store's 64-character file "
           "names: "
        << dir.path() << "\n";
    return 2;
  }
  // Opened before any workload, so that an unwritable path is found at once and not after a long
  // run. Opening empties an existing file.
  std::ofstream csv;
  if (!options->csv_path.empty()) {
    csv.open(options->csv_path);
    if (!csv) {
      err << "bench: cannot write " << options->csv_path << "\n";
      return 1;
    }
  }
  PrintPreamble(out, *options, dir.path());
  int result = 0;
  std::vector<Row> all;
  for (std::int64_t n : options->sizes) {
    Plan plan = MakePlan(options->seed, n, options->readers, options->workloads);
    plan.self_command = self;
    // Run once per size; its figures are repeated beside the store's for both pools.
    SideResults sqlite = RunSqlite(plan, dir.path());
    if (!sqlite.error.empty()) {
      err << "bench: N=" << n << ": " << sqlite.error << "\n";
      result = 1;
    }
    // Kept until both pools have run, so that the table comes out in one piece below the lines on
    // mode and pool.
    std::vector<std::pair<std::string, SideResults>> ours;
    for (const StorePool& pool :
         {StorePool{"app", kAppPoolBytes}, StorePool{"large", kLargePoolBytes}}) {
      std::string mode;
      SideResults side = RunStore(plan, dir.path(), pool, mode);
      if (!side.error.empty()) {
        err << "bench: N=" << n << " pool " << pool.name << ": " << side.error << "\n";
        result = 1;
      }
      out << "N=" << n << ": store " << mode << ", pool " << pool.name << " = " << pool.pool_bytes
          << " bytes\n";
      ours.emplace_back(pool.name, std::move(side));
    }
    PrintTableHead(out);
    for (const auto& [pool, side] : ours) {
      // With W3 chosen, each size gives two "W3" rows, one per pool, both with the same SQLite
      // figure.
      for (const Row& row : MakeRows(plan, side, sqlite, pool)) {
        PrintTableRow(out, row);
        all.push_back(row);
      }
    }
    // Shows the finished size's table before the next size, which may take long, begins.
    out.flush();
  }
  if (csv.is_open()) {
    WriteCsv(csv, all);
    // Pushes out what is still buffered, so that a write error such as a full disk is noticed
    // here; the destructor would close the file without a word.
    if (!csv.flush()) {
      err << "bench: cannot write " << options->csv_path << "\n";
      result = 1;
    }
  }
  return result;
}

int RunBench(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // On Linux this path leads to the running executable whatever argv[0] or the current directory
  // is. It reaches the workloads as the plan's self_command.
  return RunBench(args, std::cout, std::cerr, {"/proc/self/exe"});
}

}  // namespace tomo::bench
