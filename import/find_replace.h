// Global find and replace (maintenance item G), its UI-free core: which lines of a record a
// chosen field stands for, the text test and the replacement of one line, and the change of
// one record applied to its stored copy.
//
// Field table (lines searched in this order; every line found is shown for approval unless
// the run is automatic, as the opening screen promises a review of any change):
//   Author     Author1, Author2            width 70
//   Title      Title1, Title2, Title3      width 70
//   Publisher  Publisher1, Publisher2      width 70
//   Location   Location                    width 40
//   Subject    Subject                     width 30
//   Keywords   Keywords                    width 70
//   Note       note lines 1-5, 7-10, 6     width 70
// Author1 and Author2 lose their trailing blanks before the replacement. Only the first
// occurrence of the find text in a line is replaced in one run, and the result is cut to the
// line's width.
//
// A replacement is decided on the record as read for the review; it is made on the record as
// stored when the lock is held (ApplyLines): each accepted line is replaced again in that
// fresh copy, and a line that no longer holds the find text is left as another station left
// it. Each record is visited once per run, so a replacement that holds its find text cannot
// change a record twice.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/bibrecord.h"

namespace tomo::import {

// The choices of the field question, in its order.
enum class ReplaceField { kAuthor, kTitle, kPublisher, kLocation, kSubject, kKeywords, kNote };

struct ReplaceLine {
  records::Field field;
  std::size_t width;
  bool trim_trailing;  // trailing blanks removed before the replacement
};

// The lines of a field, in the order they are searched.
std::span<const ReplaceLine> LinesOf(ReplaceField field);

// True when find occurs in text; with ignore_case, the upper-cased find (KeyUpperCase) in the
// upper-cased text.
bool MatchesText(std::string_view find, std::string_view text, bool ignore_case);

// text with its first occurrence of find (found as MatchesText finds it) replaced; the
// characters outside the occurrence are those of text, so they keep their case. text itself
// when find does not occur.
std::string ReplaceFirst(std::string_view text, std::string_view find, std::string_view replacement,
                         bool ignore_case);

struct ReplaceSpec {
  ReplaceField field = ReplaceField::kAuthor;
  std::string find;         // 1 to 40 characters
  std::string replacement;  // 0 to 40 characters
  bool ignore_case = false;
};

// The line as the replacement reads it (Author1/Author2 without trailing blanks).
std::string OldLine(const records::BibRecord& record, const ReplaceLine& line);
// The line after the replacement, cut to its width, or nothing when it does not hold the find
// text.
std::optional<std::string> ProposedLine(const records::BibRecord& record, const ReplaceLine& line,
                                        const ReplaceSpec& spec);

// Replaces the accepted lines in record (a fresh copy). Answers how many of them still held
// the find text and were changed; the others are left as they are.
int ApplyLines(records::BibRecord& record, const std::vector<ReplaceLine>& lines,
               const ReplaceSpec& spec);

}  // namespace tomo::import
