#include "pms/secure/AppPushZip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace norva::pms {
namespace {

constexpr int kGzipWindowBits = 31;      // 15 + gzip wrapper
constexpr int kDetectWindowBits = 47;    // 15 + gzip or zlib header detection
constexpr int kMemLevel = 8;

template <typename Buffer>
bool inflateToBuffer(std::span<const unsigned char> data, Buffer& out, std::size_t maxSize) {
  out.clear();
  if (data.empty()) return true;
  if (data.size() > UINT_MAX) return false;
  z_stream s{};
  if (inflateInit2(&s, kDetectWindowBits) != Z_OK) return false;
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  // One and a half times the input to start with; then grow by half the input, or
  // by half of what is there when that is more, so that a highly compressed stream
  // does not cost one copy of the whole output per few bytes.
  const std::size_t step = std::max<std::size_t>(data.size() / 2, 64);
  out.resize(std::min(maxSize, std::max<std::size_t>(data.size() + data.size() / 2, 64)));
  int status = Z_OK;
  for (;;) {
    if (s.total_out >= out.size()) {
      if (out.size() >= maxSize) {
        status = Z_MEM_ERROR;
        break;
      }
      out.resize(std::min(maxSize, out.size() + std::max(step, out.size() / 2)));
    }
    const std::size_t room = std::min<std::size_t>(out.size() - s.total_out, UINT_MAX);
    s.next_out = reinterpret_cast<unsigned char*>(out.data()) + s.total_out;
    s.avail_out = static_cast<uInt>(room);
    status = inflate(&s, Z_SYNC_FLUSH);
    if (status != Z_OK) break;
  }
  const std::size_t produced = s.total_out;
  const bool ended = inflateEnd(&s) == Z_OK;
  if (status != Z_STREAM_END || !ended) {
    out.clear();
    return false;
  }
  out.resize(produced);
  return true;
}

}  // namespace

std::optional<Bytes> AppPushZip::AT_gzipDeflate(std::span<const unsigned char> data) {
  if (data.empty()) return Bytes();
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound is the most a single finishing call can produce, so one call does.
  // A little room on top spares the cipher's padding a reallocation.
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
  const int status = deflate(&s, Z_FINISH);
  const std::size_t produced = s.total_out;
  deflateEnd(&s);
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<Bytes> AppPushZip::AT_gzipInflate(std::span<const unsigned char> data) {
  Bytes out;
  if (!inflateToBuffer(data, out, kMaxInflatedSize)) return std::nullopt;
  return out;
}

bool AppPushZip::inflateInto(std::span<const unsigned char> data, std::string& out,
                             std::size_t maxSize) {
  return inflateToBuffer(data, out, maxSize);
}

}  // namespace norva::pms
