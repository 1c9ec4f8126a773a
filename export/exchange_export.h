// The exchange export of a database: every live record in author-title order (key 4, the
// walk under the fileblock lock, as the Export menu holds it: one consistent state however
// busy the other stations are) written as TIX, BibTeX, RIS or CSL-JSON. tomotool export is a
// thin command over it; the bench runs the same walk.
//
// Each record's exchange entry is made (RecordToEntry), its citation key made unique over the
// export in record order (CitationKeys), and the format's formatter lays it out; the entries
// and texts of a batch of records are made by several threads side by side.
// TIX goes through the TIX writer instead ("**" head, then the records).
//
// Failures: the lock (after the caller's lock-retry rule), the index (no entry collected),
// the records, the unlock, or the output. Into a file, a failed export leaves no file behind.
// Memory running out ends an export by its exception (std::bad_alloc), the lock given back and
// no file left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "export/citation/output_file.h"
#include "formats/exchange/formats.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace tomo::exports {

enum class ExchangeFailure {
  kNone,
  kCreate,   // the file could not be made (file_failure says why)
  kLock,     // the fileblock lock was not given
  kIndex,    // the author-title entries could not be collected
  kRecords,  // a record could not be read
  kUnlock,   // the fileblock lock could not be released
  kWrite,    // the output failed (file_failure says why, for a file)
};

struct ExchangeExportResult {
  std::int64_t records = 0;   // records written
  std::int64_t stale = 0;     // author-title entries that named no live record
  std::size_t generated = 0;  // citation keys made from author and year
  std::size_t renamed = 0;    // keys given a suffix to stay unique
  ExchangeFailure failure = ExchangeFailure::kNone;
  int error_number = 0;                // the store's number of a lock, index, record failure
  citation::FileFailure file_failure;  // a file's own failure (kCreate, kWrite)
  bool ok() const { return failure == ExchangeFailure::kNone; }
};

// The helper threads that make and lay out the exchange formats' entries beside the caller's
// thread, which reads the records, gives their citation keys and puts the text out: by
// default one fewer than the cores, at most kMaxExchangeHelpers; 0 makes everything on the
// caller's thread. The file is the same bytes whatever the number.
inline constexpr unsigned kMaxExchangeHelpers = 4;
unsigned DefaultHelpers();

// Writes the export onto out. retry decides how long the lock is waited for. out is flushed;
// kWrite when it failed.
// Pre: fileblock is an open bibliographic database, not locked by the caller.
ExchangeExportResult ExportExchange(store::Fileblock* fileblock, exchange::Format format,
                                    std::ostream& out, store::LockRetry& retry,
                                    std::optional<unsigned> helpers = std::nullopt);

// The same into the user output path (created, replacing a file of that name; never through
// a link, nor under a database file's name). The file is closed before the result is given and
// removed when anything failed.
ExchangeExportResult ExportExchangeToFile(store::Fileblock* fileblock, exchange::Format format,
                                          const std::string& path, store::LockRetry& retry,
                                          std::optional<unsigned> helpers = std::nullopt);

}  // namespace tomo::exports
