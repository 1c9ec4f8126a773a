/*
 * Adapts an exchange entry reader to the step-by-step RecordSource interface that the import loop
 * pulls from. Each Next() takes one step from the reader and turns it into one SourceStep, so
 * nothing is read ahead here. Only a readable entry goes through the mapping; the end, a failure
 * and a rejected entry return early.
 */
#include "import/exchange_source.h"

#include "formats/exchange/mapping.h"

namespace tomo::import {

std::string EntryPlace(const exchange::Entry& e) {
  std::string out;
  if (e.line > 0) out = "line " + std::to_string(e.line);
  if (e.index > 0) {
    if (!out.empty()) out += ", ";
    out += "entry ";
    out += std::to_string(e.index);
  }
  if (!e.key.empty()) {
    if (!out.empty()) out += ' ';
    out += '(';
    out += e.key;
    out += ')';
  }
  return out;
}

ExchangeRecordSource::ExchangeRecordSource(std::unique_ptr<exchange::EntryReader> reader,
                                           tix::TixReader::TodayFn today)
    : reader_(std::move(reader)), today_(std::move(today)) {}

SourceStep ExchangeRecordSource::Next() {
  exchange::ReadStep r = reader_->Next();
  SourceStep step;
  switch (r.kind) {
    case exchange::ReadStep::Kind::kEnd:
      step.kind = SourceStep::Kind::kEnd;
      return step;
    case exchange::ReadStep::Kind::kFailed:
      step.kind = SourceStep::Kind::kFailed;
      step.reason = r.reason;
      return step;
    case exchange::ReadStep::Kind::kRejected:
      step.kind = SourceStep::Kind::kRejected;
      step.where = EntryPlace(r.entry);
      step.reason = r.reason;
      step.notes = r.entry.warnings;
      return step;
    case exchange::ReadStep::Kind::kEntry:
      break;
  }
  exchange::MappedRecord m = exchange::EntryToRecord(r.entry, today_());
  m.text.Add(r.entry.text);
  step.kind = SourceStep::Kind::kRecord;
  step.record = m.record;
  step.where = EntryPlace(r.entry);
  step.notes = r.entry.warnings;
  // Mapping notes follow the reader's warnings, so a report lists reading problems first.
  for (std::string& n : m.Notes()) step.notes.push_back(std::move(n));
  return step;
}

}  // namespace tomo::import
