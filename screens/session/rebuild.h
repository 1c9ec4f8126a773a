// The index rebuild of the current database: the confirmation dialog, then all four keys are
// emptied and built again from the live records while the fileblock lock keeps every other
// station out. A progress chart of W blocks, one block per S records, shows the walk.
#pragma once

#include <cstdint>

#include "session/session.h"

namespace tomo::session {

// Chart geometry for RecordSlots: up to 50 slots one block per record (W = slots - 1, S = 1),
// otherwise W = 50 and S = (slots - 1) div 50.
struct ChartGeometry {
  int width;
  int step;
};
ChartGeometry RebuildChart(std::int32_t slots);

// The " ReIndex " question; any answer but No starts RebuildIndex.
void ReindexQuestion(Context& ctx);
// Empties the four keys, closes and reopens the database, and builds the keys of every live
// record under the fileblock lock. Read and insert failures are not reported: the walk goes on.
void RebuildIndex(Context& ctx);

}  // namespace tomo::session
