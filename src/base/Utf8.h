// The app's one UTF-8 rule: text is well-formed UTF-8 exactly when every
// character is encoded in its shortest form, is not a UTF-16 surrogate and lies
// at or below U+10FFFF. Everything that decides "is this text?" asks here, so a
// decoded query parameter and a push payload can never disagree about it.
//
// Stateless; any thread may call it.
#pragma once

#include <string_view>

namespace norva {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates, values
// past U+10FFFF, stray or missing continuation bytes). The empty text is valid.
bool isValidUtf8(std::string_view bytes);

}  // namespace norva
