// The colour attributes the screens share (foreground and background as ui::MakeAttr takes
// them: 0 black, 1 blue, 3 cyan, 4 red, 7 grey, 15 white).
#pragma once

#include "ui/screen.h"

namespace tomo::ui {

inline constexpr Attr kWhiteOnBlue = MakeAttr(15, 1);
inline constexpr Attr kWhiteOnRed = MakeAttr(15, 4);
inline constexpr Attr kGreyOnBlue = MakeAttr(7, 1);
inline constexpr Attr kGreyOnRed = MakeAttr(7, 4);
inline constexpr Attr kBlackOnCyan = MakeAttr(0, 3);

}  // namespace tomo::ui
