// The seeded bibliographic records and the query plan both sides run. Record i (0-based) of a
// run is a pure function of the seed and i, so a million records need no memory: each side
// makes them again as it inserts them. Record i is stored as record number i + 1 on both sides
// (the store numbers a fresh fileblock's records from 1; SQLite gets the id explicitly).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/report.h"
#include "records/bibrecord.h"

namespace tomo::bench {

// A real-looking record: Author1 "Surname, I. J.", maybe Author2, a title of 2-12 words over
// Title1..Title3, publisher, location, subject, 0-9 keywords and 0-10 note lines.
records::BibRecord MakeRecord(std::uint64_t seed, std::int64_t index);

// The twenty searched text fields in the order the full-record search tests them.
extern const std::array<records::Field, 20> kSearchedFields;

struct Plan {
  std::uint64_t seed = 1;
  std::int64_t n = 0;                      // records loaded by W1 (and again by W2)
  std::vector<std::string> exact_authors;  // W3: Author1 texts of existing records
  std::vector<std::string> prefixes;       // W4: upper-case Author1 prefixes, 3..6 characters
  std::vector<std::string> keywords;       // W5: upper-case keyword words of existing records
  // (W3 has 2,000 queries; W4 and W5 as many up to 100,000 records, then fewer: 200 at 10^6)
  // W9's many queries in one run: 1,000 upper-case Author1 prefixes of 3..6 characters
  std::vector<std::string> many_prefixes;
  std::vector<std::string> scan_terms;  // W6: upper-case terms (common, rare, absent)
  // W12: upper-case terms of the text index's searches: rare, in about a tenth of the
  // records, in about every record.
  std::vector<std::string> text_terms;
  std::vector<std::int32_t> edit_numbers;   // W7: records edited (new title and keywords)
  std::vector<std::int32_t> erase_numbers;  // W7: records erased, then as many inserted
  std::int64_t w8_inserts = 0;              // W8: records the writer adds
  int readers = 3;                          // W8: reader processes
  std::set<int> workloads;
  std::vector<std::string> self_command;  // W9: starts this program's bench again
};

Plan MakePlan(std::uint64_t seed, std::int64_t n, int readers, const std::set<int>& workloads);

// The new contents of a record edited by W7: the old record with another Title1 and Keywords.
records::BibRecord EditedRecord(std::uint64_t seed, const records::BibRecord& old,
                                std::int32_t number);
// Records added after the load (W7's reinserts and W8's writer): index n + k of the seed.
inline records::BibRecord ExtraRecord(const Plan& plan, std::int64_t k) {
  return MakeRecord(plan.seed, plan.n + k);
}

// The figures of one side, by row key ("W1", "W7 edit", ...), and the first failure.
struct SideResults {
  std::map<std::string, Figure> figures;
  std::string error;  // empty when every selected workload ran
};

}  // namespace tomo::bench
