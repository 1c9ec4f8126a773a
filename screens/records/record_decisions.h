// The pure decisions of the record screens: what is filed from an entry buffer, how keywords
// are tidied before filing, where the browser goes, what a jump answer means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/bibrecord.h"

namespace tomo::records {

// Adding: the record filed from an entry buffer: a clean copy, live, stamped with the user's
// stamp (its first three characters, blank padded), Value "000.00" stored empty.
BibRecord RecordToFile(const BibRecord& entry, std::string_view user_stamp);
// Adding: commas become blanks, then runs of blanks one blank ('ai,expert  systems' gives
// 'ai expert systems').
std::string KeywordsToFile(std::string_view keywords);
// Editing: runs of blanks become one blank; commas stay.
std::string KeywordsToRefile(std::string_view keywords);

// The browser's current slot kept within 1 .. slots - 1 (1 when there is no record at all).
std::int32_t ClampSlot(std::int64_t current, std::int32_t slots);
// The jump question's answer: a whole number (blanks around it allowed), else nothing.
std::optional<std::int64_t> ParseJump(std::string_view text);

}  // namespace tomo::records
