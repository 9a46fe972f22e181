// Multipart: reads multipart/form-data bodies as the crash and analytics intake
// receives them (RFC 7578): the boundary from the Content-Type, the parts with
// their headers, names, file names and bytes, and gzip parts opened. Written
// for the intake from the format alone, so the app's packages are checked by a
// reader that shares no code with their writer.
//
// Hostile input ends in an error text, never a crash; sizes are bounded.
// Stateless; any thread.
#pragma once

#include "devserver/HttpMessage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::devserver {

struct MultipartPart {
  Headers headers;
  std::string name;                     // of Content-Disposition
  std::optional<std::string> fileName;  // of Content-Disposition
  std::string contentType;              // "" when the part has none
  std::string body;
};

struct MultipartBody {
  std::vector<MultipartPart> parts;
  std::string error;  // empty when the body was whole and well-formed
  bool ok() const { return error.empty(); }
};

// The boundary parameter of a multipart Content-Type; none when absent or unusable.
std::optional<std::string> multipartBoundary(std::string_view contentType);
MultipartBody parseMultipart(std::string_view body, const std::string& boundary, std::size_t maxParts = 256);
// A gzip stream opened; none when damaged, unfinished or larger than `maxSize`.
std::optional<std::string> gunzip(std::string_view data, std::size_t maxSize = 32u * 1024 * 1024);

}  // namespace norva::devserver
