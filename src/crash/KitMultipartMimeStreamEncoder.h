// KitMultipartMimeStreamEncoder: writes a multipart/form-data body to a file as
// the report and analytics services take it: "MIME-Version: 1.0", then value
// fields and file fields between boundary lines, then the closing boundary.
//
// One per package being written; not shared between threads.
#pragma once

#include "base/Log.h"

#include <fstream>
#include <optional>
#include <string>

namespace norva::crash {

class KitMultipartMimeStreamEncoder {
 public:
  KitMultipartMimeStreamEncoder(std::ostream& out, std::string boundary, Log& log);

  // "multipart/form-data; boundary=<boundary>".
  static std::string contentTypeHeaderValue(const std::string& boundary);

  void beginEncoding();
  // A text field; a missing value or an empty name writes nothing (logged).
  void addValue(const std::optional<std::string>& value, const std::string& name);
  // A file field; empty data writes nothing (logged). No type: application/octet-stream.
  void addFile(const std::string& data, const std::string& name, const std::string& fileName,
               const std::optional<std::string>& mimeType);
  void endEncoding();
  bool ok() const { return static_cast<bool>(out_); }

 private:
  std::ostream& out_;
  std::string boundary_;
  Log& log_;
};

}  // namespace norva::crash
