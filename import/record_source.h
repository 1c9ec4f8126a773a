// Where the import driver takes its records from: any format's reader, one record at a time.
//
// A source gives, in file order, for each entry of its file either a record ready to store
// (with what reading and mapping could not keep, one note a line) or the reason the entry
// could not be read at all; then the end, or a failure that ends reading (the file could not
// be read further). `where` names the entry for the user: "line 12, entry 3 (knuth84)".
#pragma once

#include <string>
#include <vector>

#include "formats/tix/tix.h"
#include "records/bibrecord.h"

namespace tomo::import {

struct SourceStep {
  enum class Kind {
    kRecord,    // record: store it
    kRejected,  // the entry could not be read (reason); reading goes on
    kEnd,       // no more entries
    kFailed,    // reading cannot go on (reason); what came before stays stored
  };
  Kind kind = Kind::kEnd;
  records::BibRecord record;
  std::string where;
  std::vector<std::string> notes;  // kRecord: what was changed or not kept
  std::string reason;              // kRejected, kFailed
  bool refused = false;            // kFailed: the file is not read at all (its encoding)
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  virtual SourceStep Next() = 0;
};

// The records of a TIX file (formats/tix reading rules); entries are named "record N". A file
// in UTF-16 (tix::Utf16Encoding) is refused at the first step, before any record.
class TixRecordSource : public RecordSource {
 public:
  explicit TixRecordSource(tix::ByteSource& source, tix::TixReader::TodayFn today = records::Today);
  SourceStep Next() override;

 private:
  tix::HeadSource head_;
  tix::TixReader reader_;
  bool checked_ = false;
  std::size_t count_ = 0;
};

}  // namespace tomo::import
