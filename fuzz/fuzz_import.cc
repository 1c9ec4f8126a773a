// Fuzz target: the import end to end. The first input byte chooses the format (bits 0-1: TIX,
// BibTeX, RIS, CSL-JSON) and --skip-duplicates (bit 2); the rest is the file. It is imported
// into a fresh bibliographic database in the fuzz directory through the import loop (one lock
// per record, every key built), the database is closed, and the fileblock checker must then
// find it sound, with one live record for every record the import says it added: whatever the
// file holds, an entry is stored whole with its keys or not at all.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/exchange/formats.h"
#include "formats/tix/tix.h"
#include "fuzz/fileblock_input.h"
#include "import/exchange_source.h"
#include "import/import_driver.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "records/bib_open.h"
#include "records/bib_rules.h"
#include "store/check/checker.h"
#include "store/isam.h"
#include "store/lock_retry.h"

namespace {

using namespace tomo;

constexpr std::int64_t kFreeMemory = 16ll * 1024 * 1024;
constexpr int kPoolBuffers = 24;

std::string Today() {
  return "05Mar93";
}

// The database made anew for each input; the store started for the import and shut down after.
std::string FreshDatabase() {
  const std::string name = fuzz::FuzzDir() + "/IMPORT";
  store::FileblockErase(name);
  const records::BibFileblockParameters& p = records::kBibFileblock;
  store::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  if (!store::IsamSucceeded()) __builtin_trap();
  return name;
}

import::ImportSummary Import(const std::string& name, std::uint8_t flags,
                             const std::string& file){import::ImportSummary sum;
store::Fileblock* fb = nullptr;
if (records::OpenBibDatabase(fb, name) != records::BibOpenResult::kOpened) __builtin_trap();
std::istringstream in(file);
tix::StringSource bytes(file);
std::unique_ptr<import::RecordSource> source;
switch (flags & 3) {
  case 0:
    source = std::make_unique<import::TixRecordSource>(bytes, Today);
    break;
  case 1:
    source = std::make_unique<import::ExchangeRecordSource>(
        exchange::MakeBibtexReader(in, "fuzz.bib"), Today);
    break;
  case 2:
    source = std::make_unique<import::ExchangeRecordSource>(exchange::MakeRisReader(in, "fuzz.ris"),
                                                            Today);
    break;
  default:
    source = std::make_unique<import::ExchangeRecordSource>(
        exchange::MakeCslJsonReader(in, "fuzz.json"), Today);
    break;
}
import::ImportOptions options;
options.skip_duplicates = (flags & 4) != 0;
store::LockRetry retry;
sum = import::ImportRecords(fb, *source, retry, options);
store::FileblockClose(fb);
if (!store::IsamSucceeded()) __builtin_trap();
return sum;
}  // namespace

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  platform::SetFreeMemoryForTesting(kFreeMemory);
  const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
  store::BTInitIsam(1, kFreeMemory - (kPoolBuffers + 1) * store::kPoolBufferBytes, false);
  if (!store::IsamSucceeded()) __builtin_trap();
  const std::string name = FreshDatabase();
  const import::ImportSummary sum = Import(name, data[0], file);
  store::IsamShutdown();

  // Nothing is lost on the way: the store never refuses a record of a fresh database, and no
  // lock is held elsewhere.
  if (sum.not_stored != 0 || sum.lock_given_up) __builtin_trap();
  if (sum.added + sum.rejected + sum.duplicates != sum.entries) __builtin_trap();

  store::check::CheckOptions options;
  options.layout = tomotool::BibLayout();
  const store::check::Report report =
      store::check::CheckFileblock(name, tomotool::BibExpectedKeys, options);
  if (!report.Sound()) __builtin_trap();
  if (report.stats.liveRecords != sum.added) __builtin_trap();
  return 0;
}
