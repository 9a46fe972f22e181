// A new random installation identifier in the platform's UUID text form
// (upper-case, 8-4-4-4-12 hexadecimal digits, version 4).
//
// Free function; any thread.
#pragma once

#include <string>

namespace norva::pms {

std::string newUuidText();

}  // namespace norva::pms
