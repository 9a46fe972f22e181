// AppPushZip: gzip for the envelope. Deflate writes a gzip stream (zlib window
// bits 31, default level, memory level 8, default strategy); inflate reads gzip or
// zlib (window bits 47, header detected) and ignores whatever follows the end of the
// stream, which is where the cipher's zero padding sits. Empty input comes back
// unchanged, without a gzip header, in both directions.
//
// Inflating stops with a failure past kMaxInflatedSize, so a hostile answer of a few
// kilobytes cannot make the app allocate gigabytes.
//
// Stateless; any thread may call it.
#pragma once

#include "base/Value.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace norva::pms {

class AppPushZip {
 public:
  // Far above any page of messages the push server sends.
  static constexpr std::size_t kMaxInflatedSize = 64u * 1024 * 1024;

  // None on failure.
  static std::optional<Bytes> AT_gzipDeflate(std::span<const unsigned char> data);
  static std::optional<Bytes> AT_gzipInflate(std::span<const unsigned char> data);

  // Inflates into `out` (replacing its content), so that opened text needs no second
  // copy. False on failure: a damaged or unfinished stream, or more than
  // `maxSize` bytes of output.
  static bool inflateInto(std::span<const unsigned char> data, std::string& out,
                          std::size_t maxSize = kMaxInflatedSize);
};

}  // namespace norva::pms
