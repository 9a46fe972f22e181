// CrashProcessReportOperation: symbolication. On a later launch, the frame
// addresses of a report's crashing thread become function names, source files
// and lines, read with elfutils' libdwfl from the binary images the run had
// loaded. The result is one more record file ("symbolicated.crashrecord") that
// travels with the report. An image whose build id no longer matches the file
// on disk (the app was rebuilt or updated since) is left unnamed rather than
// named wrongly.
//
// Runs on the kit's work queue, never in a signal handler.
#pragma once

#include "base/Log.h"
#include "base/Value.h"
#include "crash/CrashFileManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norva::crash {

struct SymbolicatedFrame {
  std::uint64_t pc = 0;
  std::string image;  // the binary's path; empty when unknown
  std::optional<std::string> function;
  std::uint64_t offset = 0;  // from the function's start
  std::optional<std::string> file;
  int line = 0;
};

class CrashProcessReportOperation {
 public:
  // Symbolicates the report's thread record; false when there was nothing to do
  // or nothing could be written (logged).
  static bool run(const CrashInternalReport& report, Log& log);
  // The frames of one thread record, as run() writes them.
  static std::vector<SymbolicatedFrame> symbolicate(const Value& thread, const std::filesystem::path& imagesFile,
                                                    Log& log);
};

}  // namespace norva::crash
