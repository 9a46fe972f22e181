/*
 * Implements the crash reporter's directory tree and the per-report queries. The constructor
 * derives the root and "v3" paths once; every other CrashFileManager method builds on them and
 * wraps std::filesystem or POSIX calls with an error_code, so a failure comes back as false, an
 * empty list or a log line instead of an exception. CrashInternalReport looks only at which record
 * files exist in one report directory, and it reads the run's start time from the first line of
 * the metadata file.
 */
#include "crash/CrashFileManager.h"

#include "base/Value.h"
#include "crash/CrashRecordNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace norva::crash {

namespace fs = std::filesystem;

CrashFileManager::CrashFileManager(const fs::path& caches, const std::string& bundleIdentifier, Log& log)
    : log_(log) {
  // The slash is replaced so that the bundle id stays one path component: "a/b" becomes the folder
  // "a_b", not a nested "a" then "b".
  std::string bundle = bundleIdentifier;
  std::replace(bundle.begin(), bundle.end(), '/', '_');
  root_ = caches / "com.crashkit.data" / bundle;
  structure_ = root_ / "v3";
}

void CrashFileManager::removeLegacyStructure() {
  std::error_code ec;
  // Only the presence of root/"sendable" triggers removal, and then the whole root goes, "v3"
  // included; a failed existence check counts as absent.
  if (!fs::exists(root_ / "sendable", ec)) return;
  fs::remove_all(root_, ec);
  if (ec)
    log_.f("[CrashKit:FileManager] Unable to remove legacy directory structure {}", root_.string());
  else
    log_.f("[CrashKit:FileManager] Removed legacy structure at {}", root_.string());
}

bool CrashFileManager::createStructure() {
  for (const auto& dir : {activePath(), processingPath(), preparedPath()}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The loop stops at the first directory that fails, so later ones are not attempted; success
    // also requires the path to be a directory afterwards.
    if (ec || !fs::is_directory(dir, ec)) {
      log_.f("[CrashKit:FileManager] Unable to create {}: {}", dir.string(), ec.message());
      return false;
    }
  }
  return true;
}

std::vector<CrashFileManager::Entry> CrashFileManager::contentsOfDirectory(const fs::path& dir) const {
  std::vector<Entry> out;
  std::error_code ec;
  // Iteration ends at the first read error, so a partly readable directory yields the entries read
  // so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::string ext = it->path().extension().string();
    // Only the last suffix counts: "x.tar.gz" gives "gz", and a name with no dot gives "".
    out.push_back({it->path(), ext.empty() ? "" : ext.substr(1)});
  }
  // All entries share one parent, so ordering by full path is ordering by name.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return out;
}

bool CrashFileManager::fileExists(const fs::path& p) const {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool CrashFileManager::removeItem(const fs::path& p) const {
  std::error_code ec;
  // remove_all deletes recursively, and a path that does not exist is not an error, so that also
  // returns true.
  fs::remove_all(p, ec);
  return !ec;
}

bool CrashFileManager::moveItem(const fs::path& from, const fs::path& to) const {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

bool CrashFileManager::createDirectory(const fs::path& p) const {
  std::error_code ec;
  fs::create_directories(p, ec);
  return !ec && fs::is_directory(p, ec);
}

bool CrashFileManager::createFile(const fs::path& p) const {
  // There is no O_TRUNC, so an existing file keeps its contents and the call still succeeds.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void CrashFileManager::removeContentsOfAllStateDirectories() const {
  // Unlike createStructure this includes "pending". Per-entry errors are ignored, and the state
  // directories themselves are kept.
  for (const auto& dir : {activePath(), pendingPath(), processingPath(), preparedPath()}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

fs::path CrashInternalReport::metadataPath() const { return path_ / records::kMetadataFile; }
fs::path CrashInternalReport::binaryImagePath() const { return path_ / records::kBinaryImagesFile; }

bool CrashInternalReport::hasAny(std::initializer_list<const char*> names) const {
  std::error_code ec;
  for (const char* n : names)
    if (fs::exists(path_ / n, ec)) return true;
  return false;
}

bool CrashInternalReport::needsToBeSubmitted() const {
  using namespace records;
  return hasAny({kExceptionFile, kCustomExceptionAFile, kCustomExceptionBFile, kSignalFile, kMachExceptionFile,
                 kErrorsAFile, kErrorsBFile});
}

bool CrashInternalReport::isCrash() const {
  using namespace records;
  return hasAny({kExceptionFile, kMachExceptionFile, kSignalFile});
}

std::chrono::system_clock::time_point CrashInternalReport::creationDate() const {
  std::ifstream in(metadataPath());
  std::string line;
  if (std::getline(in, line)) {
    // Only the first line is parsed; for example, a started_at of 100 in the identity section
    // gives the epoch plus 100 seconds.
    auto v = parseJson(line);
    if (v && v->is_object() && v->contains(records::kIdentitySection)) {
      const auto& id = (*v)[records::kIdentitySection];
      if (id.is_object() && id.contains("started_at") && id["started_at"].is_number_unsigned())
        return std::chrono::system_clock::time_point(std::chrono::seconds(id["started_at"].get<std::uint64_t>()));
    }
  }
  std::error_code ec;
  // The fallback is the directory's own modification time, then the current time when even that
  // cannot be read.
  auto t = fs::last_write_time(path_, ec);
  if (ec) return std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

}  // namespace norva::crash
