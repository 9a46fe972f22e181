/*
 * Parses multipart/form-data by scanning delimiter positions in the body. multipartBoundary()
 * takes the boundary from the Content-Type. parseMultipart() walks from one delimiter to the next,
 * splits each part into headers and body bytes, and reads the name and file name from
 * Content-Disposition. gunzip() inflates a gzip part with zlib under a size limit. Each part holds
 * its own copy of its bytes, so the result does not depend on the input buffer staying alive.
 */
#include "devserver/Multipart.h"

#include "base/Strings.h"

#include <zlib.h>

namespace norva::devserver {
namespace {

// The value of `key` among "; "-separated parameters, quotes removed.
std::optional<std::string> parameter(std::string_view header, std::string_view key) {
  // Splits on every ';', skips pieces without '=' (such as the media type itself) and compares
  // keys without regard to case; for `multipart/form-data; Boundary="abc"` it returns abc.
  size_t at = 0;
  while (at < header.size()) {
    size_t semi = header.find(';', at);
    std::string_view piece = header.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
    at = semi == std::string_view::npos ? header.size() : semi + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalsIgnoreCase(trim(piece.substr(0, eq), kHttpWhiteSpace), key)) continue;
    std::string value(trim(piece.substr(eq + 1), kHttpWhiteSpace));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  // Only the text before the first ';' is the media type, and it is compared in lower case.
  if (asciiLower(trim(contentType.substr(0, contentType.find(';')), kHttpWhiteSpace)) != "multipart/form-data") return std::nullopt;
  auto b = parameter(contentType, "boundary");
  // RFC 2046: 1 to 70 characters.
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  // CR or LF in the boundary would break the delimiter lines built from it.
  for (char c : *b)
    if (c == '\r' || c == '\n') return std::nullopt;
  return b;
}

MultipartBody parseMultipart(std::string_view body, const std::string& boundary, std::size_t maxParts) {
  MultipartBody out;
  const std::string delimiter = "--" + boundary;
  // Later delimiters are searched for as CRLF + "--boundary", so the CRLF belongs to the delimiter
  // and not to the end of the previous part's body.
  const std::string next = "\r\n" + delimiter;
  // The first delimiter starts the body or a line (a preamble may come first).
  size_t at;
  if (body.substr(0, delimiter.size()) == delimiter)
    at = delimiter.size();
  else if ((at = body.find(next)) != std::string_view::npos)
    at += next.size();
  else {
    out.error = "no boundary line";
    return out;
  }
  for (;;) {
    // "--" right after a delimiter closes the body; anything after it is ignored.
    if (body.substr(at, 2) == "--") return out;  // the closing delimiter
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (body.substr(at, 2) != "\r\n") {
      out.error = "malformed boundary line";
      return out;
    }
    at += 2;
    // headEnd may lie in a later part; comparing it with `end` below decides whether this part has
    // headers at all.
    size_t headEnd = body.find("\r\n\r\n", at);
    size_t end = body.find(next, at);
    if (end == std::string_view::npos) {
      out.error = "no closing boundary";
      return out;
    }
    // Checked before a part is added, so at most maxParts parts are returned.
    if (out.parts.size() >= maxParts) {
      out.error = "too many parts";
      return out;
    }
    MultipartPart part;
    size_t bodyStart;
    if (headEnd == std::string_view::npos || headEnd > end) {
      // A part without headers may start at once with its blank line.
      if (body.substr(at, 2) != "\r\n") {
        out.error = "part without a blank line after its headers";
        return out;
      }
      bodyStart = at + 2;
    } else {
      std::string_view head = body.substr(at, headEnd - at);
      size_t lineStart = 0;
      while (lineStart <= head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        std::string_view line = head.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        size_t colon = line.find(':');
        // Header lines without a colon are ignored.
        if (colon != std::string_view::npos)
          part.headers.emplace_back(trim(line.substr(0, colon), kHttpWhiteSpace), trim(line.substr(colon + 1), kHttpWhiteSpace));
        if (lineEnd == std::string_view::npos) break;
        lineStart = lineEnd + 2;
      }
      bodyStart = headEnd + 4;
    }
    if (auto cd = findHeader(part.headers, "Content-Disposition")) {
      part.name = parameter(*cd, "name").value_or("");
      part.fileName = parameter(*cd, "filename");
    }
    part.contentType = findHeader(part.headers, "Content-Type").value_or("");
    part.body = std::string(body.substr(bodyStart, end - bodyStart));
    out.parts.push_back(std::move(part));
    at = end + next.size();
  }
}

std::optional<std::string> gunzip(std::string_view data, std::size_t maxSize) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip wrapper rather than a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    // The limit is checked after each chunk, so at most one 16 KiB buffer beyond maxSize is held
    // before giving up.
    if (out.size() > maxSize) {
      rc = Z_MEM_ERROR;
      break;
    }
    // inflate returned OK with all input used and output space still free: the input ended before
    // the stream did.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      rc = Z_BUF_ERROR;  // input ended before the stream did
      break;
    }
  }
  inflateEnd(&z);
  // Only a stream that reached its end counts as success; bytes after the first gzip member are
  // not read.
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace norva::devserver
