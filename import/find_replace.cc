/*
 * Finds and replaces text in the lines of one bibliographic record. LinesOf turns the chosen field
 * into a list of lines, ProposedLine works out the new text of one line without touching the
 * record, and ApplyLines writes such results back. Both go through the same ProposedLine, so a
 * line is changed by the same rule that proposed it.
 */
#include "import/find_replace.h"

namespace tomo::import {
namespace {

using records::Field;

constexpr ReplaceLine kAuthorLines[] = {{Field::kAuthor1, 70, true}, {Field::kAuthor2, 70, true}};
constexpr ReplaceLine kTitleLines[] = {
    {Field::kTitle1, 70, false}, {Field::kTitle2, 70, false}, {Field::kTitle3, 70, false}};
constexpr ReplaceLine kPublisherLines[] = {{Field::kPublisher1, 70, false},
                                           {Field::kPublisher2, 70, false}};
constexpr ReplaceLine kLocationLines[] = {{Field::kLocation, 40, false}};
constexpr ReplaceLine kSubjectLines[] = {{Field::kSubject, 30, false}};
constexpr ReplaceLine kKeywordLines[] = {{Field::kKeywords, 70, false}};
constexpr ReplaceLine kNoteLines[] = {
    {records::NoteField(1), 70, false},  {records::NoteField(2), 70, false},
    {records::NoteField(3), 70, false},  {records::NoteField(4), 70, false},
    {records::NoteField(5), 70, false},  {records::NoteField(7), 70, false},
    {records::NoteField(8), 70, false},  {records::NoteField(9), 70, false},
    {records::NoteField(10), 70, false}, {records::NoteField(6), 70, false}};

// Where find occurs in text, or npos.
std::size_t FindIn(std::string_view find, std::string_view text, bool ignore_case) {
  if (!ignore_case) return text.find(find);
  return records::KeyUpperCase(text).find(records::KeyUpperCase(find));
}

}  // namespace

// The spans point at constant arrays that live as long as the program, so callers may keep them.
std::span<const ReplaceLine> LinesOf(ReplaceField field) {
  switch (field) {
    case ReplaceField::kAuthor:
      return kAuthorLines;
    case ReplaceField::kTitle:
      return kTitleLines;
    case ReplaceField::kPublisher:
      return kPublisherLines;
    case ReplaceField::kLocation:
      return kLocationLines;
    case ReplaceField::kSubject:
      return kSubjectLines;
    case ReplaceField::kKeywords:
      return kKeywordLines;
    case ReplaceField::kNote:
      return kNoteLines;
  }
  return {};
}

bool MatchesText(std::string_view find, std::string_view text, bool ignore_case) {
  return FindIn(find, text, ignore_case) != std::string_view::npos;
}

std::string ReplaceFirst(std::string_view text, std::string_view find, std::string_view replacement,
                         bool ignore_case) {
  const std::size_t at = FindIn(find, text, ignore_case);
  if (at == std::string_view::npos) return std::string(text);
  std::string result(text.substr(0, at));
  result += replacement;
  // The offset may come from the upper-cased copy but is used on the original text, so this relies
  // on KeyUpperCase keeping every character at its position.
  result += text.substr(at + find.size());
  return result;
}

std::string OldLine(const records::BibRecord& record, const ReplaceLine& line) {
  std::string text = record.Text(line.field);
  // Trimming comes before the search too: find text "D. " does not match an author line stored as
  // "Knuth, D. ".
  if (line.trim_trailing)
    while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::optional<std::string> ProposedLine(const records::BibRecord& record, const ReplaceLine& line,
                                        const ReplaceSpec& spec) {
  const std::string old = OldLine(record, line);
  // An empty find text would match at position 0 of every line and insert the replacement there,
  // so it counts as not found.
  if (spec.find.empty() || !MatchesText(spec.find, old, spec.ignore_case)) return std::nullopt;
  std::string changed = ReplaceFirst(old, spec.find, spec.replacement, spec.ignore_case);
  // A 28-character Subject line in which 3 characters become 8 grows to 33 and loses its last 3 to
  // fit 30.
  if (changed.size() > line.width) changed.resize(line.width);
  return changed;
}

// Does not read spec.field: the caller's list alone decides which lines are touched. A field
// listed twice is replaced twice if it still holds the find text.
int ApplyLines(records::BibRecord& record, const std::vector<ReplaceLine>& lines,
               const ReplaceSpec& spec) {
  int applied = 0;
  for (const ReplaceLine& line : lines) {
    if (const auto changed = ProposedLine(record, line, spec)) {
      record.SetText(line.field, *changed);
      ++applied;
    }
  }
  return applied;
}

}  // namespace tomo::import
