/*
 * Builds the package by streaming a multipart body into a hidden .tmp file named after a fresh
 * UUID, which also serves as the MIME boundary. When the body is complete, the file is renamed to
 * <uuid>.multipartmime in the prepared directory. Each regular record file except .gz files is
 * read, gzipped and added as a file part, while unreadable, oversized or overflowing files are
 * logged and skipped. Any failure or cancellation deletes the temporary file and returns none.
 */
#include "crash/CrashPackageReportOperation.h"

#include "crash/KitFiles.h"
#include "crash/KitMultipartMimeStreamEncoder.h"

#include <fstream>
#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

std::optional<fs::path> CrashPackageReportOperation::run(const CrashFileManager& files,
                                                         const CrashInternalReport& report,
                                                         const std::optional<std::string>& apiKey, Log& log,
                                                         const std::atomic<bool>* cancelled) {
  std::string boundary = newUuidText();
  fs::path target = files.preparedPath() / (boundary + "." + kExtension);
  fs::path temp = files.preparedPath() / ("." + boundary + ".tmp");
  std::error_code ec;
  // discard removes the temp file, with its error left in ec unchecked, and yields the nullopt
  // that run returns.
  auto discard = [&] {
    fs::remove(temp, ec);
    return std::nullopt;
  };
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) return std::nullopt;
  KitMultipartMimeStreamEncoder mime(out, boundary, log);
  mime.beginEncoding();
  if (apiKey) mime.addValue(apiKey, "api_key");
  mime.addValue(report.identifier(), "report_id");
  std::size_t total = 0;
  // Cancellation is checked before each entry, so a long report stops between files.
  for (const auto& entry : files.contentsOfDirectory(report.path())) {
    if (cancelled && cancelled->load()) return discard();
    if (entry.extension == "gz") continue;
    std::string name = entry.path.filename().string();
    if (!fs::is_regular_file(entry.path, ec)) {
      log.f("[CrashKit:Crash:Reports] Skipping {}: not a file", name);
      continue;
    }
    // If the size cannot be read, ec is set and the file is not skipped here; reading it decides.
    auto size = fs::file_size(entry.path, ec);
    if (!ec && size > kMaxFileBytes) {
      log.f("[CrashKit:Crash:Reports] Skipping {}: {} bytes, more than {}", name, size, kMaxFileBytes);
      continue;
    }
    auto data = readFileBytes(entry.path, kMaxFileBytes);
    if (!data || data->empty()) {
      log.line(kitLine("ERROR", __FILE__, __LINE__, "Error: unable to read data for compression: " + entry.path.string()));
      continue;
    }
    auto zipped = gzipBytes(*data);
    // When gzip fails the raw bytes are counted instead and sent as text/plain under the file's
    // own name rather than name.gz.
    const std::string& part = zipped ? *zipped : *data;
    // The limit counts compressed sizes: with 15 MiB packed, a 2 MiB part is skipped but a later
    // 512 KiB part still fits.
    if (total + part.size() > kMaxPackageBytes) {
      log.f("[CrashKit:Crash:Reports] Skipping {}: the package would exceed {} bytes", name, kMaxPackageBytes);
      continue;
    }
    total += part.size();
    if (zipped) {
      mime.addFile(*zipped, name, name + ".gz", std::string("application/x-gzip"));
    } else {
      log.line(kitLine("ERROR", __FILE__, __LINE__, "Error: compression failed for " + entry.path.string()));
      mime.addFile(*data, name, name, std::string("text/plain"));
    }
  }
  mime.endEncoding();
  out.flush();
  // Encoder and stream errors are both checked after the final flush and close, so a failed write
  // anywhere discards the package.
  bool ok = mime.ok();
  out.close();
  if (!ok || !out) return discard();
  // Checked again just before the rename, so a cancelled run leaves nothing in prepared.
  if (cancelled && cancelled->load()) return discard();
  fs::rename(temp, target, ec);
  if (ec) return discard();
  return target;
}

}  // namespace norva::crash
