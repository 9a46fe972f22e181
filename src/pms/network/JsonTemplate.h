// Request bodies and log lines are filled from fixed templates whose placeholders
// ("%@" for a text, "%d" for a number) are replaced in order. Values that land
// inside a JSON string literal go through jsonEscape first, so a customer id with a
// quote or a backslash cannot end the string early or add members: the body stays
// valid JSON with exactly the template's members, and a plain value (letters,
// digits, Chinese text) is written byte for byte as it was given.
//
// Free functions without state; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace norva::pms {

// The content of a JSON string literal holding `text` (no surrounding quotes):
// quote, backslash and control characters escaped, everything else unchanged.
// Bytes that are not UTF-8 become U+FFFD, since the envelope seals UTF-8 only.
std::string jsonEscape(std::string_view text);

// `format` with each "%@" or "%d" replaced by the next value, as given. A
// placeholder without a value left becomes empty text; values left over are
// ignored.
std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace norva::pms
