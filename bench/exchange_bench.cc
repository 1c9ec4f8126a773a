/*
 * Measures, format by format, how fast generated records are written to a file and imported back
 * into a new store fileblock; with --fidelity it measures instead how well given files survive a
 * round trip. RunExchangeBench starts the store once, then WriteFormat makes a file that
 * ImportFormat reads, and one table row is printed for each format. A failed format is reported
 * and makes the exit code 1, but the next one still runs. The store is shut down before a
 * temporary directory is removed.
 */
#include "bench/exchange_bench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>

#include "bench/dataset.h"
#include "cli/arguments.h"
#include "formats/exchange/fidelity.h"
#include "formats/exchange/formats.h"
#include "formats/exchange/mapping.h"
#include "formats/tix/tix.h"
#include "import/exchange_source.h"
#include "import/import_driver.h"
#include "platform/system.h"
#include "records/bib_fileblock.h"
#include "store/isam.h"

namespace tomo::bench {
namespace {

namespace ex = tomo::exchange;
using Clock = std::chrono::steady_clock;

// Fixed, so the formats are compared on the same records in any run.
constexpr std::uint64_t kSeed = 1;
constexpr std::int64_t kPoolBytes = 8 * 1024 * 1024;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Writes n generated records in format f to path; the seconds taken (records made outside).
bool WriteFormat(ex::Format f, std::int64_t n, const std::string& path, double* seconds) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Stays null for TIX, which is written without an EntryWriter here; the branches below test it
  // to tell the two ways apart.
  std::unique_ptr<ex::EntryWriter> writer;
  if (f == ex::Format::kTix) {
    out << tix::kTixEndLine << tix::kLineEnd;
  } else {
    writer = ex::MakeWriter(f, out);
    writer->Begin();
  }
  // One instance for the whole file, since a key has to be unique among the records before it.
  ex::CitationKeys keys;
  double total = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const records::BibRecord r = MakeRecord(kSeed, i);
    // The clock starts after the record is made, so the total covers mapping, key and output but
    // not the generator.
    const Clock::time_point t = Clock::now();
    if (writer) {
      ex::Entry e = ex::RecordToEntry(r);
      e.key = keys.Assign(r, e.key);
      writer->Write(e);
    } else {
      out << tix::TixRecordText(r);
    }
    total += Since(t);
  }
  // Finishing is timed too, as output may still sit in the stream's buffer. A stream stays in its
  // failed state, so for TIX this one test also catches an earlier failed write.
  const Clock::time_point t = Clock::now();
  const bool ok = writer ? writer->End() : static_cast<bool>(out.flush());
  *seconds = total + Since(t);
  return ok;
}

// Imports path in format f into a new database name; the records added.
std::int64_t ImportFormat(ex::Format f, const std::string& path, const std::string& name,
                          double* seconds, std::string* error) {
  const records::BibFileblockParameters& p = records::kBibFileblock;
  store::FileblockCreate(name, p.record_length, p.key_count, p.keys);
  store::Fileblock* fb = nullptr;
  // The open runs only after a successful create, so the test below sees the error of whichever
  // call failed.
  if (store::IsamSucceeded()) store::FileblockOpen(fb, name, false, false, false, true);
  if (!store::IsamSucceeded()) {
    *error = "cannot make " + name + ": store error " + std::to_string(store::IsamError());
    return 0;
  }
  // Making the database is left out of the time; reading the file, the import and the close are in
  // it.
  const Clock::time_point t = Clock::now();
  std::ifstream in(path, std::ios::binary);
  // Declared ahead of source and outside the branch, so the text and the bytes outlive the source
  // built on them.
  std::string tix_text;
  std::unique_ptr<tix::ByteSource> bytes;
  std::unique_ptr<import::RecordSource> source;
  if (f == ex::Format::kTix) {
    std::ostringstream all;
    all << in.rdbuf();
    tix_text = all.str();
    bytes = std::make_unique<tix::StringSource>(tix_text);
    source = std::make_unique<import::TixRecordSource>(*bytes);
  } else {
    source = std::make_unique<import::ExchangeRecordSource>(ex::MakeReader(f, in, path));
  }
  store::LockRetry retry(nullptr, 1);
  const import::ImportSummary sum = import::ImportRecords(fb, *source, retry);
  store::FileblockClose(fb);
  *seconds = Since(t);
  if (!sum.Complete()) *error = "the import of " + path + " was not complete";
  return sum.added;
}

}  // namespace

// The fidelity of the BibTeX round trip through the record for each file, and in all.
int RunFidelity(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  if (files.empty()) {
    err << "usage: tomotool bench exchange --fidelity FILE...\n";
    return 2;
  }
  ex::FidelityReport total;
  for (const std::string& f : files) {
    const std::optional<ex::Format> format = ex::FormatOfPath(f);
    if (!format || *format == ex::Format::kTix) {
      err << "bench exchange: " << f << " is not a .bib, .ris or .json file\n";
      return 2;
    }
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      err << "bench exchange: cannot open " << f << "\n";
      return 1;
    }
    total.Add(ex::MeasureRoundTrip(*format, in, f));
  }
  out << total.Table();
  for (const std::string& e : total.examples) out << "  " << e << "\n";
  return 0;
}

namespace {

// --fidelity is not listed because RunExchangeBench takes it before the options are parsed.
constexpr cli::Option kExchangeOptions[] = {
    {"--n", cli::Takes::kValue, "N", ""},
    {"--dir", cli::Takes::kValue, "DIR", ""},
    {"--formats", cli::Takes::kValue, "tix,bib,ris,json", ""},
};
constexpr char kExchangeUsage[] =
    "usage: tomotool bench exchange [--n N] [--dir DIR] [--formats tix,bib,ris,json]\n"
    "       tomotool bench exchange --fidelity FILE...\n";

struct ExchangeRun {
  std::int64_t n = 100000;
  std::string dir;
  std::vector<ex::Format> formats = {ex::Format::kTix, ex::Format::kBibtex, ex::Format::kRis,
                                     ex::Format::kCslJson};
};

// The list of --formats into run; false with the name it does not know written to err.
bool TakeFormats(const std::string& list, ExchangeRun& run, std::ostream& err) {
  // The list replaces the default formats and those of an earlier --formats.
  run.formats.clear();
  std::stringstream names(list);
  for (std::string name; std::getline(names, name, ',');) {
    const auto f = ex::FormatByName(name);
    if (!f) {
      err << "bench exchange: unknown format " << name << "\n";
      return false;
    }
    run.formats.push_back(*f);
  }
  return true;
}

// The options into run; false (a usage error) with the reason written to err.
bool ParseExchangeRun(const std::vector<std::string>& args, ExchangeRun& run, std::ostream& err) {
  const cli::Parsed parsed = cli::Parse(args, kExchangeOptions, cli::PlainWords::kRefused);
  // The last branch takes what is neither --n nor --dir, which is --formats; a new option needs a
  // branch ahead of it.
  for (const cli::Argument& a : parsed.arguments) {
    if (a.Is("--n")) {
      // Text that is no number gives 0, which the test for at least 1 refuses.
      run.n = std::atoll(a.value.c_str());
    } else if (a.Is("--dir")) {
      run.dir = a.value;
    } else if (!TakeFormats(a.value, run, err)) {
      return false;
    }
  }
  if (!parsed.ok()) {
    err << kExchangeUsage;
    return false;
  }
  if (run.n < 1) {
    err << "bench exchange: --n must be at least 1\n";
    return false;
  }
  return true;
}

}  // namespace

int RunExchangeBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args[0] == "--fidelity") {
    return RunFidelity(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  ExchangeRun run;
  if (!ParseExchangeRun(args, run, err)) return 2;
  const std::int64_t n = run.n;
  std::string dir = run.dir;
  const std::vector<ex::Format>& formats = run.formats;
  // Remembered before dir is filled in, so that only a directory made here is deleted at the end.
  const bool temporary = dir.empty();
  if (temporary) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tomo-exbench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
    if (!::mkdtemp(tmpl.data())) {
      err << "bench exchange: cannot make a temporary directory\n";
      return 1;
    }
    dir = tmpl;
  }
  store::BTInitIsam(1, platform::FreeMemory() - kPoolBytes, false);
  if (!store::IsamSucceeded()) {
    err << "bench exchange: cannot start the store\n";
    return 1;
  }
  int code = 0;
  out << "exchange formats, " << n << " generated records\n";
  out << "format   out rec/s    in rec/s   file bytes\n";
  for (ex::Format f : formats) {
    const std::string name(ex::FormatName(f));
    const std::string path = dir + "/bench." + name;
    double out_s = 0, in_s = 0;
    std::string error;
    std::int64_t added = 0;
    if (!WriteFormat(f, n, path, &out_s)) {
      error = "cannot write " + path;
    } else {
      added = ImportFormat(f, path, dir + "/BENCH" + name, &in_s, &error);
    }
    // An earlier error is kept. Otherwise a differing count is one: 99,998 of 100,000 gives "99998
    // of the records came in".
    if (error.empty() && added != n) error = std::to_string(added) + " of the records came in";
    // Also printed after a failure, with 0 for a rate that has no time; 100,000 records in 0.8
    // seconds show as 125000.
    out << std::left << std::setw(6) << name << std::right << std::fixed << std::setprecision(0)
        << std::setw(12) << (out_s > 0 ? n / out_s : 0) << std::setw(12)
        << (in_s > 0 ? added / in_s : 0) << std::setw(13)
        << (std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0) << "\n";
    if (!error.empty()) {
      err << "bench exchange: " << name << ": " << error << "\n";
      code = 1;
    }
  }
  store::FileblockCloseAll();
  store::IsamShutdown();
  if (temporary) std::filesystem::remove_all(dir);
  return code;
}

}  // namespace tomo::bench
