/*
 * Writes a multipart/form-data body straight to a stream. beginEncoding comes first, then any
 * number of addValue and addFile parts in call order, each opened by "--" and the boundary, then
 * endEncoding with the closing boundary. Nothing checks the stream between writes; a failure shows
 * only through ok().
 */
#include "crash/KitMultipartMimeStreamEncoder.h"

namespace norva::crash {

KitMultipartMimeStreamEncoder::KitMultipartMimeStreamEncoder(std::ostream& out, std::string boundary, Log& log)
    : out_(out), boundary_(std::move(boundary)), log_(log) {}

std::string KitMultipartMimeStreamEncoder::contentTypeHeaderValue(const std::string& boundary) {
  return "multipart/form-data; boundary=" + boundary;
}

void KitMultipartMimeStreamEncoder::beginEncoding() { out_ << "MIME-Version: 1.0\r\n"; }

void KitMultipartMimeStreamEncoder::addValue(const std::optional<std::string>& value, const std::string& name) {
  // A rejected field is logged, with "(null)" in place of the missing piece, and leaves the stream
  // untouched, so the body stays well formed without it.
  if (!value || name.empty()) {
    log_.f("[Kit] name ({}) or value ({}) is invalid", name.empty() ? "(null)" : name, value.value_or("(null)"));
    return;
  }
  out_ << "--" << boundary_ << "\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n";
  out_ << "Content-Type: text/plain\r\n\r\n";
  out_ << *value << "\r\n";
}

void KitMultipartMimeStreamEncoder::addFile(const std::string& data, const std::string& name,
                                            const std::string& fileName, const std::optional<std::string>& mimeType) {
  if (data.empty()) {
    log_.f("[Kit] Unable to MIME encode data with zero length ({})", name);
    return;
  }
  out_ << "--" << boundary_ << "\r\nContent-Disposition: form-data; name=\"" << name << "\"; filename=\"" << fileName
       << "\"\r\n";
  // A given type also gets a binary transfer-encoding line; with no type, the part is marked
  // application/octet-stream.
  if (mimeType)
    out_ << "Content-Type: " << *mimeType << "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  else
    out_ << "Content-Type: application/octet-stream\r\n\r\n";
  // The data goes out byte for byte, followed by the CRLF that ends the part.
  out_.write(data.data(), static_cast<std::streamsize>(data.size()));
  out_ << "\r\n";
}

void KitMultipartMimeStreamEncoder::endEncoding() { out_ << "--" << boundary_ << "--\r\n"; }

}  // namespace norva::crash
