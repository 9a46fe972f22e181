/*
 * Fills the first "%@" of a failure format with a description; a format without one comes back
 * unchanged.
 */
#include "base/Guard.h"

namespace norva {

std::string formatFailure(std::string_view format, std::string_view description) {
  std::string out(format);
  auto at = out.find("%@");
  if (at == std::string::npos) return out;
  out.replace(at, 2, description);
  return out;
}

}  // namespace norva
