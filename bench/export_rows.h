// W10, the exports: every record in author-title order as TIX, and the delimited file in
// record-number order, written to a file by the export writers (export/export_run.h) and by
// SQLite (SELECT ... ORDER BY author1, title1, resp. ORDER BY id, each row laid out in the same
// bytes), each with the process's peak memory while it ran (VmHWM after a reset of the mark).
#pragma once

#include <string>

#include "bench/dataset.h"
#include "store/isam.h"

struct sqlite3;

namespace tomo::bench {

// Figures "W10 tix", "W10 tix peak", "W10 delimited", "W10 delimited peak" (rec/s and MB) of the
// open fileblock, written to dir/export.tix and dir/export.dlm (removed afterwards).
void StoreExportRows(store::Fileblock* fileblock, const std::string& dir, SideResults& out);
// The same figures of the SQLite database's rec table (files dir/sqexport.*).
void SqliteExportRows(sqlite3* db, const std::string& dir, SideResults& out);

}  // namespace tomo::bench
