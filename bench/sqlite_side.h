// The SQLite half of the benchmark: the workloads on libsqlite3 with prepared statements and
// bound parameters, journal_mode WAL and synchronous OFF (the explicit flush is measured apart).
#pragma once

#include <string>

#include "bench/dataset.h"

namespace tomo::bench {

// Runs the plan's workloads in files under dir (sq1.db, sq2.db) and gives the figures by row key.
SideResults RunSqlite(const Plan& plan, const std::string& dir);

// The version of the linked library, e.g. "3.45.1".
std::string SqliteVersion();

}  // namespace tomo::bench
