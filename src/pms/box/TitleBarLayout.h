// The title bar every screen of the message box starts from: the themed title
// image across the top, 44 points high, and a bold white 20-point title centred
// on it, 200 points wide.
#pragma once

#include "pms/box/BoxViewModel.h"

namespace norva::pms::box {

inline constexpr double kTitleBarHeight = 44;
inline constexpr double kTitleWidth = 200;

inline TitleBar titleBarLayout(double width, double labelHeight) {
  TitleBar bar;
  bar.ivTitle = ImageView{{0, 0, width, kTitleBarHeight}};
  bar.lblTitle = LabelView{{(width - kTitleWidth) / 2, (kTitleBarHeight - labelHeight) / 2, kTitleWidth, labelHeight},
                           "",
                           20,
                           true,
                           colors::kWhite,
                           colors::kClear,
                           TextAlign::Center};
  return bar;
}

}  // namespace norva::pms::box
