// CrashRecordReader: the lines of a record file read back. A record file cut
// short by a crash mid-write, or holding anything that is not a record line,
// yields the whole lines before the damage and a count of what was skipped.
//
// Stateless; any thread.
#pragma once

#include "base/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norva::crash {

struct RecordLines {
  std::vector<Value> lines;  // each an object with one member, the section
  std::size_t skipped = 0;   // lines that were not records (truncated, garbage)
  bool readable = false;     // the file could be opened
};

class CrashRecordReader {
 public:
  static constexpr std::size_t kMaxFileBytes = 4u * 1024 * 1024;
  static RecordLines read(const std::filesystem::path& file);
  static RecordLines parse(const std::string& text);
  // The value of the first line whose section is `section`.
  static std::optional<Value> firstSection(const RecordLines& records, const std::string& section);
};

}  // namespace norva::crash
