// Percent-encoding of the envelope's form value, in UTF-8 with upper-case
// hexadecimal. Encoding keeps only letters, digits and - . _ ~ ' and escapes
// everything else, including every reserved character (: / ? # [ ] @ ! $ & ( ) *
// + , ; =) and "%" itself, so that decoding always gives the original text back.
// Decoding replaces every escape and leaves none in place; "+" stays "+".
//
// Stateless; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::pms {

// None when `text` is not valid UTF-8.
std::optional<std::string> percentEncode(std::string_view text);

// None when `text` holds a "%" not followed by two hexadecimal digits, or when the
// text (before or after decoding) is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace norva::pms
