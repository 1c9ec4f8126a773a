// The figures of a benchmark run: one row per measured quantity, ours beside SQLite, printed
// as an aligned table and as CSV (header n,workload,what,pool,unit,ours,sqlite,ratio,ahead,
// ours_syscalls,sqlite_syscalls,note; the syscalls are read/write system calls per operation).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tomo::bench {

// How a figure reads: a rate (more is better) or a cost (less is better).
enum class Sense { kHigherIsBetter, kLowerIsBetter };

struct Figure {
  Figure() = default;
  Figure(std::optional<double> v, std::int64_t c = -1, std::string r = {})
      : value(v), check(c), remark(std::move(r)) {}

  std::optional<double> value;  // absent: not measured (side not built or failed)
  std::int64_t check = -1;      // result count for comparing the sides; -1: nothing to compare
  std::string remark;           // what went wrong while measuring, shown in the note
  std::optional<double> syscalls_per_op;  // read/write system calls per operation, if counted
};

struct Row {
  std::int64_t n = 0;
  std::string workload;  // "W1" .. "W8"
  std::string what;      // short description, no commas
  std::string pool;      // "app", "large" or "-" for rows without a store pool
  std::string unit;      // "rec/s", "ops/s", "bytes", "ms"
  Sense sense = Sense::kHigherIsBetter;
  Figure ours;
  Figure sqlite;
};

// ours / SQLite when both are there and SQLite's is not 0.
std::optional<double> Ratio(const Row& row);
// "yes" when ours is ahead, "no" when behind, "-" when either is missing.
std::string Ahead(const Row& row);
// "results differ" when both sides gave a result count and they differ, then the remarks of
// both sides ("ours: ...", "SQLite: ..."); no commas, so the note is one CSV field.
std::string Note(const Row& row);

void PrintTableHead(std::ostream& out);
void PrintTableRow(std::ostream& out, const Row& row);
void WriteCsv(std::ostream& out, const std::vector<Row>& rows);

}  // namespace tomo::bench
