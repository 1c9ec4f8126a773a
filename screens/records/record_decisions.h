// The pure decisions of the record screens: where the browser goes, what a jump answer means
// (what is filed from an entry buffer is records/record_ops.h's).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/bibrecord.h"

namespace tomo::records {

// The browser's current slot kept within 1 .. slots - 1 (1 when there is no record at all).
std::int32_t ClampSlot(std::int64_t current, std::int32_t slots);
// The jump question's answer: a whole number (blanks around it allowed), else nothing.
std::optional<std::int64_t> ParseJump(std::string_view text);

}  // namespace tomo::records
