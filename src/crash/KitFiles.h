// Small file helpers of the crash kit: identifiers, gzip of a whole file,
// bounded reads and whole-file writes that never leave a half-written file
// under the final name.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace norva::crash {

// A new random UUID in its canonical upper-case text form.
std::string newUuidText();
// 32 lower-case hex digits, for the execution and installation identifiers.
std::string newIdentifier();

// The file's bytes; none when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> readFileBytes(const std::filesystem::path& file, std::size_t maxBytes);
// Writes to a temporary name beside `file`, syncs, and renames it over `file`.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes);
// Gzips `source` into `target` (a gzip stream, default level). False when
// either file fails; `target` is then removed.
[[nodiscard]] bool gzipFile(const std::filesystem::path& source, const std::filesystem::path& target);
// Gzip stream of `bytes`; none on failure.
std::optional<std::string> gzipBytes(const std::string& bytes);

}  // namespace norva::crash

namespace norva::crash {
// The kit's own log lines: "WARN  [File.cpp:12] text" / "ERROR [File.cpp:12] text".
std::string kitLine(const char* level, const char* file, int line, const std::string& text);
}  // namespace norva::crash
