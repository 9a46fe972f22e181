// Small text helpers every layer shares: trimming by a named set of characters,
// ASCII-only case rules (protocol names, header fields, SQL keywords, schemes),
// the lenient percent-decoder and the form encoder of links and web forms. The
// push envelope keeps its own strict percent rules (pms/secure/PercentEncoding.h).
//
// Stateless; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace norva {

// White space as C's isspace counts it in the "C" locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// The optional white space around HTTP header values and cookie attributes.
inline constexpr std::string_view kHttpWhiteSpace = " \t";

// `text` without the leading and trailing characters that are in `chars`.
std::string_view trim(std::string_view text, std::string_view chars = kWhiteSpace);

// Changes ASCII letters only; other bytes (UTF-8 included) stay as they are.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// Equal but for the case of ASCII letters.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

bool startsWith(std::string_view text, std::string_view prefix);
bool containsText(std::string_view text, std::string_view part);

// Decodes %XX escapes; an escape that is not two hex digits is kept as it is.
// With `plusAsSpace` a "+" becomes a space (form encoding).
std::string percentDecode(std::string_view text, bool plusAsSpace = false);

// Percent-encodes every byte but the unreserved ones (ASCII letters, digits and
// "-._~"), with upper-case hex: a name or value of an
// application/x-www-form-urlencoded form, where a space is "+". With
// `spaceAsPlus` false a space is "%20", which is safe in a URL path, a query
// value and a cookie value alike.
std::string formEncode(std::string_view text, bool spaceAsPlus = true);

}  // namespace norva
