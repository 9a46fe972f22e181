#include "pms/secure/AppPushZip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace norva::pms {
namespace {

constexpr int kGzipWindowBits = 31;      // 15 + gzip wrapper
constexpr int kDetectWindowBits = 47;    // 15 + gzip or zlib header detection
constexpr int kMemLevel = 8;

// Output space for inflating: plain malloc/realloc, so that growing a large buffer
// can move pages instead of copying them, and room reserved but not yet written
// costs no memory.
class GrowBuffer {
 public:
  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  ~GrowBuffer() { std::free(data_); }

  bool resize(std::size_t size) {
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<unsigned char*>(grown);
    size_ = size;
    return true;
  }
  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A zlib stream set up once per thread and reset for each use. Setting up a
// compressor allocates and clears some 270 KB, far more work than compressing a
// request; a reset leaves a stream exactly as new, so the bytes are the same.
template <bool kDeflate>
class ReusedStream {
 public:
  ReusedStream() {
    ready_ = (kDeflate ? deflateInit2(&s_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                                      Z_DEFAULT_STRATEGY)
                       : inflateInit2(&s_, kDetectWindowBits)) == Z_OK;
  }
  ~ReusedStream() {
    if (ready_) kDeflate ? deflateEnd(&s_) : inflateEnd(&s_);
  }
  ReusedStream(const ReusedStream&) = delete;
  ReusedStream& operator=(const ReusedStream&) = delete;

  // The stream, as new; none when zlib could not set it up.
  z_stream* fresh() {
    if (!ready_ || (kDeflate ? deflateReset(&s_) : inflateReset(&s_)) != Z_OK) return nullptr;
    return &s_;
  }

 private:
  z_stream s_{};
  bool ready_ = false;
};

// Each set up on a thread's first use of it: a thread that only opens answers
// never pays for a compressor.
z_stream* freshDeflater() {
  thread_local ReusedStream<true> deflater;
  return deflater.fresh();
}

z_stream* freshInflater() {
  thread_local ReusedStream<false> inflater;
  return inflater.fresh();
}

// Inflates all of `data` into `out`; the number of bytes produced, or none.
std::optional<std::size_t> inflateAll(std::span<const unsigned char> data, GrowBuffer& out,
                                      std::size_t maxSize) {
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream* stream = freshInflater();
  if (!stream) return std::nullopt;
  z_stream& s = *stream;
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  // Room for eight times the input first (pages of messages inflate to four to
  // eight times their size, and room not written to costs nothing), then doubled
  // whenever it is full. Growing by a fixed step instead would copy the output once
  // per step, and a tiny hostile stream would take millions of steps. Finishing
  // calls let zlib skip its sliding-window copy when the stream ends in one call.
  std::size_t size = std::min(maxSize, std::max<std::size_t>(data.size() * 8, 64));
  int status = out.resize(size) ? Z_OK : Z_MEM_ERROR;
  while (status == Z_OK) {
    const std::size_t room = std::min<std::size_t>(out.size() - s.total_out, UINT_MAX);
    s.next_out = out.data() + s.total_out;
    s.avail_out = static_cast<uInt>(room);
    status = inflate(&s, Z_FINISH);
    // Only a full output buffer is worth another call; anything else (the end, a
    // damaged stream, input that ran out before the end) is final.
    if (status != Z_BUF_ERROR || s.avail_out != 0) break;
    if (out.size() >= maxSize || !out.resize(std::min(maxSize, out.size() * 2))) {
      status = Z_MEM_ERROR;
      break;
    }
    status = Z_OK;
  }
  if (status != Z_STREAM_END) return std::nullopt;
  return static_cast<std::size_t>(s.total_out);
}

template <typename Buffer>
bool inflateToBuffer(std::span<const unsigned char> data, Buffer& out, std::size_t maxSize) {
  out.clear();
  if (data.empty()) return true;
  GrowBuffer buffer;
  const auto produced = inflateAll(data, buffer, maxSize);
  if (!produced) return false;
  const auto* begin = reinterpret_cast<const typename Buffer::value_type*>(buffer.data());
  out.assign(begin, begin + *produced);
  return true;
}

}  // namespace

std::optional<Bytes> AppPushZip::AT_gzipDeflate(std::span<const unsigned char> data) {
  if (data.empty()) return Bytes();
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream* stream = freshDeflater();
  if (!stream) return std::nullopt;
  z_stream& s = *stream;
  // deflateBound is the most a single finishing call can produce, so one call does.
  // A little room on top spares the cipher's padding a reallocation.
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<unsigned char*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
  const int status = deflate(&s, Z_FINISH);
  const std::size_t produced = s.total_out;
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
