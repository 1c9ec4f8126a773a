/*
 * Adapts a TIX reader to the import's step-by-step record source. The first call of Next tests the
 * start of the input for UTF-16 before any record is read; after that each call turns one reader
 * result into a record, end or failure step.
 */
#include <string>

#include "import/record_source.h"

namespace tomo::import {

TixRecordSource::TixRecordSource(tix::ByteSource& source, tix::TixReader::TodayFn today)
    : head_(source), reader_(head_, std::move(today)) {}

SourceStep TixRecordSource::Next() {
  SourceStep step;
  // Tested on the first call only. checked_ is set before the test, so a call made after a refusal
  // goes on to reader_: the caller has to stop at a failed step.
  if (!checked_) {
    checked_ = true;
    if (const std::string_view encoding = tix::Utf16Encoding(head_.head()); !encoding.empty()) {
      step.kind = SourceStep::Kind::kFailed;
      step.refused = true;
      step.reason = "the file is " + std::string(encoding) + " text: a TIX file is code page 437";
      return step;
    }
  }
  switch (reader_.Next(&step.record)) {
    case tix::TixReader::Result::kRecord:
      step.kind = SourceStep::Kind::kRecord;
      // Counted before use, so the first record is "record 1"; a read error on the third call then
      // says "after record 2", and one on the first "after record 0".
      step.where = "record " + std::to_string(++count_);
      break;
    case tix::TixReader::Result::kEnd:
      step.kind = SourceStep::Kind::kEnd;
      break;
    case tix::TixReader::Result::kError:
      step.kind = SourceStep::Kind::kFailed;
      step.reason = "read error after record " + std::to_string(count_) + " (DOS error " +
                    std::to_string(static_cast<int>(reader_.error())) + ")";
      break;
  }
  return step;
}

}  // namespace tomo::import
