// Text encodings the envelope needs besides Base64: UTF-8 validation, the UTF-16
// length a platform string would report, and conversion to the Korean DOS code page
// (CP949) through ICU.
//
// Stateless; any thread may call it.
#pragma once

#include "base/Utf8.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// The app's one strict validator, named here too for the envelope's callers.
using norva::isValidUtf8;

// The number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16Length(std::string_view utf8);

// The text in CP949 (Microsoft's Korean code page, "windows-949"); none when the
// text is not valid UTF-8 or holds a character CP949 cannot represent. No
// substitution characters are ever put in.
std::optional<std::string> toCp949(std::string_view utf8);

}  // namespace norva::pms
