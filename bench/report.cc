/*
 * Turns measured rows into text, as a padded table for reading and as CSV for other programs. Both
 * outputs share the number formats and the Ratio, Ahead and Note functions, so they show the same
 * values. A missing number is a dash in the table and an empty field in the CSV, though the ahead
 * column keeps its dash in both. The table is written piecemeal, the head first and then one call
 * per row.
 */
#include "bench/report.h"

#include <cstdio>
#include <string>
#include <utility>

namespace tomo::bench {
namespace {

std::string FormatFigure(const std::optional<double>& v) {
  if (!v) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", *v);
  return buf;
}

std::string FormatRatio(const std::optional<double>& v) {
  if (!v) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", *v);
  return buf;
}

std::string FormatCalls(const std::optional<double>& v) {
  if (!v) return "-";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", *v);
  return buf;
}

// A text longer than the width is kept whole and pushes the rest of the line to the right.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

std::optional<double> Ratio(const Row& row) {
  if (!row.ours.value || !row.sqlite.value || *row.sqlite.value == 0) return std::nullopt;
  return *row.ours.value / *row.sqlite.value;
}

std::string Ahead(const Row& row) {
  std::optional<double> r = Ratio(row);
  if (!r) return "-";
  // A tie is ahead in both senses. 50 against 100 gives 0.5, which is ahead for a cost and behind
  // for a rate.
  bool ahead = row.sense == Sense::kHigherIsBetter ? *r >= 1.0 : *r <= 1.0;
  return ahead ? "yes" : "no";
}

std::string Note(const Row& row) {
  std::string note;
  if (row.ours.check >= 0 && row.sqlite.check >= 0 && row.ours.check != row.sqlite.check) {
    note = "results differ (" + std::to_string(row.ours.check) + " vs " +
           std::to_string(row.sqlite.check) + ")";
  }
  for (const auto& [side, figure] : {std::pair{"ours", &row.ours}, {"SQLite", &row.sqlite}}) {
    if (figure->remark.empty()) continue;
    if (!note.empty()) note += "; ";
    note += std::string(side) + ": " + figure->remark;
  }
  // Remarks may hold commas or line breaks; either would split the CSV record, so both become
  // semicolons.
  for (char& c : note) {
    if (c == ',' || c == '\n') c = ';';
  }
  return note;
}

void PrintTableHead(std::ostream& out) {
  // The widths must match those in PrintTableRow. The literal "  ahead" takes 7 characters, like
  // the two blanks and the 5 padded ones there.
  out << Pad("N", 9) << Pad("work", 5) << Pad("what", 24) << Pad("pool", 6) << Pad("unit", 7)
      << PadLeft("ours", 14) << PadLeft("SQLite", 14) << PadLeft("ours/SQLite", 13) << "  ahead"
      << PadLeft("sys/op ours", 13) << PadLeft("SQLite", 8) << "\n";
}

void PrintTableRow(std::ostream& out, const Row& row) {
  out << Pad(std::to_string(row.n), 9) << Pad(row.workload, 5) << Pad(row.what, 24)
      << Pad(row.pool, 6) << Pad(row.unit, 7) << PadLeft(FormatFigure(row.ours.value), 14)
      << PadLeft(FormatFigure(row.sqlite.value), 14) << PadLeft(FormatRatio(Ratio(row)), 13) << "  "
      << Pad(Ahead(row), 5) << PadLeft(FormatCalls(row.ours.syscalls_per_op), 13)
      << PadLeft(FormatCalls(row.sqlite.syscalls_per_op), 8);
  std::string note = Note(row);
  if (!note.empty()) out << "  " << note;
  out << '\n';
}

void WriteCsv(std::ostream& out, const std::vector<Row>& rows) {
  out << "n,workload,what,pool,unit,ours,sqlite,ratio,ahead,ours_syscalls,sqlite_syscalls,note\n";
  auto or_empty = [](const std::optional<double>& v, const std::string& text) {
    return v ? text : std::string();
  };
  // Fields are written without quotes, so this relies on what, pool and unit having no commas.
  for (const Row& row : rows) {
    out << row.n << ',' << row.workload << ',' << row.what << ',' << row.pool << ',' << row.unit
        << ',' << or_empty(row.ours.value, FormatFigure(row.ours.value)) << ','
        << or_empty(row.sqlite.value, FormatFigure(row.sqlite.value)) << ','
        << or_empty(Ratio(row), FormatRatio(Ratio(row))) << ',' << Ahead(row) << ','
        << or_empty(row.ours.syscalls_per_op, FormatCalls(row.ours.syscalls_per_op)) << ','
        << or_empty(row.sqlite.syscalls_per_op, FormatCalls(row.sqlite.syscalls_per_op)) << ','
        << Note(row) << '\n';
  }
}

}  // namespace tomo::bench
