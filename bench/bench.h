// tomotool bench: the same bibliographic workloads run on the keyed record store and on SQLite
// in one process run, each figure printed side by side with the ratio ours/SQLite, as a table
// on standard output and optionally as CSV.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tomo::bench {

// Runs the benchmark. argv[0] is "bench"; the options are --n LIST, --csv FILE, --dir DIR,
// --workloads W1,W3,..., --readers K, --seed S and --help (see docs/bench.md). Returns 0 when
// every selected workload ran on both sides, 1 when one failed, 2 for bad options.
int RunBench(int argc, char** argv);

// The same with the arguments (after "bench") and the streams given; RunBench uses it with
// std::cout and std::cerr. self starts this program's bench again for W9's one-shot tool runs:
// the program's path and the words before the bench options ({"/proc/self/exe", "bench"} for
// tomotool). Empty: W9 is not measured.
int RunBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::vector<std::string>& self = {});

}  // namespace tomo::bench
