/*
 * Turns a record file back into its lines: read loads the file, capped at kMaxFileBytes, and hands
 * the text to parse, which splits it at newlines and keeps only well-formed record lines;
 * firstSection then searches the kept lines in file order.
 */
#include "crash/CrashRecordReader.h"

#include "crash/KitFiles.h"

namespace norva::crash {

RecordLines CrashRecordReader::parse(const std::string& text) {
  RecordLines out;
  out.readable = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    bool whole = end != std::string::npos;
    std::string line = text.substr(at, whole ? end - at : std::string::npos);
    at = whole ? end + 1 : text.size();
    if (line.empty()) continue;
    auto v = whole ? parseJson(line) : std::nullopt;  // a line without its end was cut short
    // {"signal":{"number":11}} is kept; a bare number, an array, {"signal":11} or an object with
    // two members is counted in skipped.
    if (v && v->is_object() && v->size() == 1 && v->begin().value().is_object())
      out.lines.push_back(std::move(*v));
    else
      ++out.skipped;
  }
  return out;
}

RecordLines CrashRecordReader::read(const std::filesystem::path& file) {
  auto bytes = readFileBytes(file, kMaxFileBytes);
  if (!bytes) return {};
  return parse(*bytes);
}

std::optional<Value> CrashRecordReader::firstSection(const RecordLines& records, const std::string& section) {
  for (const auto& l : records.lines)
    if (l.begin().key() == section) return l.begin().value();
  return std::nullopt;
}

}  // namespace norva::crash
