/*
 * Builds a random version-4 UUID text: 32 upper-case hex digits from std::random_device, with
 * dashes placed before digits 8, 12, 16 and 20.
 */
#include "pms/NewUuid.h"

#include <random>

namespace norva::pms {

std::string newUuidText() {
  std::random_device rd;
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    int v = nibble(rd);
    if (i == 12) v = 4;            // version 4: random
    if (i == 16) v = 8 | (v & 3);  // variant 10xx
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += kHex[v];
  }
  return out;
}

}  // namespace norva::pms
