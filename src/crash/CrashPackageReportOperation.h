// CrashPackageReportOperation: one report directory as one multipart file in
// "prepared": the API key and report id as value fields, then every record file
// gzipped as its own file field named after the record file. The package is
// written under a hidden temporary name and renamed when whole, so "prepared"
// never holds a half-written package.
//
// Runs on the kit's work queue.
#pragma once

#include "base/Log.h"
#include "crash/CrashFileManager.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace norva::crash {

class CrashPackageReportOperation {
 public:
  // Record files above this size, and packages that would grow beyond the
  // second figure, are not packaged (a garbage file cannot make a package huge).
  static constexpr std::size_t kMaxFileBytes = 4u * 1024 * 1024;
  static constexpr std::size_t kMaxPackageBytes = 16u * 1024 * 1024;
  static constexpr char kExtension[] = "multipartmime";

  // The package's path, or none (nothing written) when packaging failed or
  // `cancelled` became true.
  static std::optional<std::filesystem::path> run(const CrashFileManager& files, const CrashInternalReport& report,
                                                  const std::optional<std::string>& apiKey, Log& log,
                                                  const std::atomic<bool>* cancelled = nullptr);
};

}  // namespace norva::crash
