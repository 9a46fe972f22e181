// Small text tools of the message box: UTF-8 made safe for layout, the platform
// string's integer reading, and the data detector that finds links, telephone
// numbers and mail addresses in a bubble's text.
//
// Free functions, no state; any thread.
#pragma once

#include "pms/box/BoxViewModel.h"

#include <string>
#include <string_view>
#include <vector>

namespace norva::pms::box {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// At most `maxBytes` of the text, cut at a character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The platform string's intValue: leading blanks, an optional sign, decimal
// digits; 0 when there are none; clamped to the int range.
int intValue(std::string_view text);

// The format with its first "%@" replaced by the value.
std::string fillFirst(std::string_view format, std::string_view value);

// The first eight characters ("yyyyMMdd" of a "yyyyMMddHHmmss" text), or the
// whole text when it is shorter.
std::string_view dayOf(std::string_view regDate);

// Links ("http://", "https://", "www."), mail addresses and telephone numbers in
// the text, in order, without overlaps. Tapping one hands its url to the system:
// the link itself, "mailto:…" or "tel:…" with the digits (and a leading "+").
std::vector<DetectedLink> detectLinks(std::string_view text);

}  // namespace norva::pms::box
