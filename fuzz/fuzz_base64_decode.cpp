// Base64 decoding of arbitrary bytes follows its forgiving rules exactly: fails only
// for a length that is not a multiple of 4, otherwise yields 3/4 of the length left
// after the trailing "=" are dropped; and every byte string survives a round trip.
#include "pms/secure/AT_Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "base64 invariant broken: %s\n", what);
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using norva::pms::AT_Base64;
  const char* text = reinterpret_cast<const char*>(data);
  const auto decoded = AT_Base64::decode(text != nullptr ? text : "", size);
  if (size % 4 != 0) {
    check(!decoded, "a length not a multiple of 4 fails");
  } else {
    check(decoded.has_value(), "a multiple of 4 decodes");
    std::size_t kept = size;
    while (kept > 0 && data[kept - 1] == '=') --kept;
    check(decoded->size() == kept * 3 / 4, "output is 3/4 of the characters kept");
  }
  (void)AT_Base64::decodeAsString({text != nullptr ? text : "", size});

  const std::string encoded = AT_Base64::encode(data, size);
  check(encoded.size() == (size + 2) / 3 * 4, "encoded length");
  const auto back = AT_Base64::decode(encoded);
  check(back && back->size() == size && std::equal(back->begin(), back->end(), data),
        "bytes survive a round trip");
  return 0;
}
