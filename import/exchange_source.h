// The records of a BibTeX, RIS or CSL-JSON file for the import loop: each entry of the
// format's reader mapped to a record (formats/exchange/mapping.h), with what reading and
// mapping could not keep as the entry's notes. Entries are named "line 12, entry 3 (key)".
#pragma once

#include <memory>

#include "formats/exchange/entry.h"
#include "import/record_source.h"

namespace tomo::import {

class ExchangeRecordSource : public RecordSource {
 public:
  ExchangeRecordSource(std::unique_ptr<exchange::EntryReader> reader,
                       tix::TixReader::TodayFn today = records::Today);
  SourceStep Next() override;

 private:
  std::unique_ptr<exchange::EntryReader> reader_;
  tix::TixReader::TodayFn today_;
};

// "line 12, entry 3 (knuth84)" (parts that are unknown left out).
std::string EntryPlace(const exchange::Entry& e);

}  // namespace tomo::import
