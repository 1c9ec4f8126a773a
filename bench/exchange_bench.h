// tomotool bench exchange: records per second of each exchange format, out (records mapped and
// written to a file) and in (the file read, mapped and imported into a fresh database through
// the import loop, one lock per record, all keys built), for --n generated records.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tomo::bench {

// args after "exchange": --n N (default 100000), --dir DIR (default a new temporary
// directory, removed afterwards), --formats tix,bib,ris,json. Returns 0, 1 when a run failed,
// 2 for bad options.
// "--fidelity FILE.bib...": instead, the round trip of the files through the record, field by
// field (formats/exchange/fidelity.h); 1 when a file cannot be read.
int RunExchangeBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tomo::bench
