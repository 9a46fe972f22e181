#include "pms/secure/TextEncoding.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace norva::pms {

std::size_t utf16Length(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs (all of Base64) count one unit per byte, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
      units += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i++];
    if ((c & 0xc0) != 0x80) ++units;  // a lead byte or ASCII starts a code point
    if (c >= 0xf0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openStrict(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Converters are not thread-safe but are costly to open for every small answer, so
// each thread keeps its own pair; every conversion starts by resetting them.
struct Cp949Converters {
  Converter target = openStrict("windows-949");
  Converter source = openStrict("UTF-8");
};

}  // namespace

std::optional<std::string> toCp949(std::string_view utf8) {
  if (!isValidUtf8(utf8)) return std::nullopt;
  if (utf8.empty()) return std::string();
  thread_local Cp949Converters converters;
  if (!converters.target || !converters.source) return std::nullopt;
  // CP949 never needs more bytes than UTF-8 for a character it can represent.
  std::string out(utf8.size(), '\0');
  char* dst = out.data();
  const char* src = utf8.data();
  UChar pivot[1024];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(converters.target.get(), converters.source.get(), &dst, out.data() + out.size(), &src,
                 utf8.data() + utf8.size(), pivot, &pivotSource, &pivotTarget, pivot + 1024,
                 /*reset=*/true, /*flush=*/true, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace norva::pms
