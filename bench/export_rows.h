// W10, the exports: every record in author-title order as TIX and as BibTeX, RIS and CSL-JSON
// (the exchange export, tomotool export NAME FILE.bib / .ris / .json), and the delimited file in
// record-number order, each written to a file in a process of its own (bench/tool_runs.h), so
// its time and peak memory are those of a command started from the shell: by the export
// writers (export/export_run.h, as tomotool report runs them) and by SQLite (SELECT ... ORDER
// BY author1, title1, resp. ORDER BY id, each row laid out by the same writers).
#pragma once

#include <string>
#include <vector>

#include "bench/dataset.h"
#include "bench/tool_runs.h"

namespace tomo::bench {

// The figures "W10 tix", "W10 delimited", "W10 bib", "W10 ris", "W10 json" and each one's
// " peak" (rec/s and MB) of one side: job is the job's name and its database arguments; the
// kind ("tix", "delimited", "bib", "ris", "json") and the output file (dir/NAME.out, removed
// afterwards) are added.
void ExportFigures(const Plan& plan, const std::vector<std::string>& job, const std::string& dir,
                   SideResults& out);

// The job bodies: args are the database (the SQLite file; the store's fileblock name and its
// pool in bytes), the kind and the output file.
bool SqliteExportJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);
bool StoreExportJob(const std::vector<std::string>& args, JobOutcome& out, std::string& error);

}  // namespace tomo::bench
