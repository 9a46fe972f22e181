/*
 * Takes the first thread section found in the signal record, or else in the exception record, and
 * passes it to symbolicate with the report's binary-image list. symbolicate maps each frame's pc
 * to a loaded image and reports each image once to an offline libdwfl session. It refuses modules
 * whose build id differs from the recorded one, then asks each remaining module for symbol,
 * offset, source file and line. run writes the frames as one JSON line in the symbolicated record
 * file; a report without a thread section, or a failed write, returns false after logging.
 */
#include "crash/CrashProcessReportOperation.h"

#include "crash/CrashBinaryImages.h"
#include "crash/CrashRecordNames.h"
#include "crash/CrashRecordReader.h"
#include "crash/KitFiles.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace norva::crash {
namespace {

namespace fs = std::filesystem;

// Returns the name unchanged when __cxa_demangle fails, as for a plain C symbol like main; the
// buffer it allocates is released through the unique_ptr's free.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Two lower-case hex digits per byte, so the result can be compared as text with
// BinaryImage::buildId.
std::string hexOf(const unsigned char* bits, int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += kHex[bits[i] >> 4];
    out += kHex[bits[i] & 15];
  }
  return out;
}

// libdwfl finds an address's line through the address index (.debug_aranges),
// which clang leaves out of its objects: without it, walk the compile units and
// ask each whether it holds the address.
template <typename Frame>
void lineFromUnits(Dwfl_Module* m, GElf_Addr at, Frame& frame) {
  Dwarf_Addr bias = 0;
  // at - bias turns the module address into the unit's DWARF address; the first unit holding it
  // ends the search, whether or not a line is found.
  for (Dwarf_Die* cu = dwfl_module_nextcu(m, nullptr, &bias); cu; cu = dwfl_module_nextcu(m, cu, &bias)) {
    if (dwarf_haspc(cu, at - bias) <= 0) continue;
    Dwarf_Line* line = dwarf_getsrc_die(cu, at - bias);
    const char* file = line ? dwarf_linesrc(line, nullptr, nullptr) : nullptr;
    int lineNo = 0;
    if (file && dwarf_lineno(line, &lineNo) == 0) {
      frame.file = file;
      frame.line = lineNo;
    }
    return;
  }
}

struct DwflDeleter {
  void operator()(Dwfl* d) const { dwfl_end(d); }
};

// A null debuginfo path in kOffline leaves libdwfl's search for separate debug files at its
// default.
char* noDebugInfoPath = nullptr;
const Dwfl_Callbacks kOffline = {
    dwfl_build_id_find_elf, dwfl_standard_find_debuginfo, dwfl_offline_section_address, &noDebugInfoPath};

}  // namespace

std::vector<SymbolicatedFrame> CrashProcessReportOperation::symbolicate(const Value& thread,
                                                                        const fs::path& imagesFile, Log& log) {
  std::vector<SymbolicatedFrame> out;
  auto frames = thread.find("frames");
  if (frames == thread.end() || !frames->is_array()) return out;
  auto images = CrashBinaryImages::read(imagesFile);
  // byBase serves frames that recorded their image's load address; the range scan below covers the
  // rest.
  std::map<std::uint64_t, const BinaryImage*> byBase;
  for (const auto& i : images) byBase[i.base] = &i;

  std::unique_ptr<Dwfl, DwflDeleter> dwfl(dwfl_begin(&kOffline));
  std::map<std::uint64_t, Dwfl_Module*> modules;  // by base; null = unusable
  if (dwfl) dwfl_report_begin(dwfl.get());

  // A recorded base that matches an image wins; otherwise the pc is sought in each image's [base,
  // base+size), skipping size 0. Example: an image at 0x400000 of size 0x1000 holds 0x400ff0 but
  // not 0x401000.
  auto imageFor = [&](std::uint64_t pc, std::uint64_t base) -> const BinaryImage* {
    if (auto it = byBase.find(base); base && it != byBase.end()) return it->second;
    for (const auto& i : images)
      if (pc >= i.base && i.size && pc < i.base + i.size) return &i;
    return nullptr;
  };

  std::vector<std::pair<const BinaryImage*, SymbolicatedFrame>> pending;
  for (const auto& f : *frames) {
    // Frames without an unsigned pc are dropped, so the output can be shorter than the record and
    // index 0 is the first valid frame.
    if (!f.is_object() || !f.contains("pc") || !f["pc"].is_number_unsigned()) continue;
    SymbolicatedFrame frame;
    frame.pc = f["pc"].get<std::uint64_t>();
    std::uint64_t base = f.contains("image") && f["image"].is_number_unsigned() ? f["image"].get<std::uint64_t>() : 0;
    const BinaryImage* image = imageFor(frame.pc, base);
    if (image) {
      frame.image = image->path;
      // Each image is reported once, keyed by base; a failed report or build-id mismatch is stored
      // as null, so the image is not retried and its frames keep only pc and path.
      if (dwfl && !modules.count(image->base)) {
        Dwfl_Module* m = dwfl_report_elf(dwfl.get(), image->path.c_str(), image->path.c_str(), -1, image->base, false);
        if (m && !image->buildId.empty()) {
          const unsigned char* bits = nullptr;
          GElf_Addr vaddr = 0;
          Dwarf_Addr bias = 0;
          (void)dwfl_module_getelf(m, &bias);
          int n = dwfl_module_build_id(m, &bits, &vaddr);
          // With no readable build id (n <= 0) or none recorded, the module is used without this
          // check.
          if (n > 0 && hexOf(bits, n) != image->buildId) {
            log.f("[CrashKit:Crash:Reports] {} changed since the crash (build id {}); its frames stay unnamed",
                  image->path, hexOf(bits, n));
            m = nullptr;
          }
        }
        modules[image->base] = m;
      }
    }
    pending.emplace_back(image, frame);
  }
  // Reporting is closed before any lookup, which is why names and lines are resolved in a second
  // pass over pending.
  if (dwfl) dwfl_report_end(dwfl.get(), nullptr, nullptr);

  for (size_t i = 0; i < pending.size(); ++i) {
    auto& [image, frame] = pending[i];
    Dwfl_Module* m = image ? modules[image->base] : nullptr;
    if (m) {
      // Frames above the first hold return addresses: the call is the byte before.
      GElf_Addr at = i == 0 ? frame.pc : frame.pc - 1;
      GElf_Off offset = 0;
      GElf_Sym sym;
      if (const char* name = dwfl_module_addrinfo(m, at, &offset, &sym, nullptr, nullptr, nullptr)) {
        frame.function = demangle(name);
        // Example: return address 0x1010 is looked up at 0x100f; if that lies 0xf past the symbol,
        // the stored offset is 0x10, measured from the return address again.
        frame.offset = i == 0 ? offset : offset + 1;
      }
      // Without a line from the address index, lineFromUnits scans the compile units instead.
      if (Dwfl_Line* line = dwfl_module_getsrc(m, at)) {
        int lineNo = 0;
        if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
          frame.file = file;
          frame.line = lineNo;
        }
      } else {
        lineFromUnits(m, at, frame);
      }
    }
    // Frames whose image is unknown or refused are still written, with only pc and image.
    out.push_back(frame);
  }
  return out;
}

bool CrashProcessReportOperation::run(const CrashInternalReport& report, Log& log) {
  std::optional<Value> thread;
  for (const char* name : {records::kSignalFile, records::kExceptionFile}) {
    auto lines = CrashRecordReader::read(report.pathForContentFile(name));
    if (lines.skipped)
      log.f("[CrashKit:Crash:Reports] {} of report '{}': {} damaged lines skipped", name, report.identifier(),
            lines.skipped);
    // Assignment and test in one step: the exception record is read only when the signal record
    // has no thread section.
    if ((thread = CrashRecordReader::firstSection(lines, records::kThreadSection))) break;
  }
  if (!thread) {
    log.f("[CrashKit:Crash:Reports] No frames to symbolicate in report '{}'", report.identifier());
    return false;
  }
  auto frames = symbolicate(*thread, report.binaryImagePath(), log);
  Value list = Value::array();
  for (const auto& f : frames) {
    Value v = {{"pc", f.pc}, {"image", f.image}};
    // Unknown function or file are written as null, and offset and line appear only alongside the
    // value they qualify.
    v["function"] = f.function ? Value(*f.function) : Value();
    if (f.function) v["offset"] = f.offset;
    v["file"] = f.file ? Value(*f.file) : Value();
    if (f.file) v["line"] = f.line;
    list.push_back(std::move(v));
  }
  // The thread id defaults to 0 when the record has none; the line ends with a newline as a
  // one-line record.
  Value line = {{records::kSymbolicatedSection, {{"thread", thread->value("tid", 0)}, {"frames", list}}}};
  if (!writeFileAtomically(report.pathForContentFile(records::kSymbolicatedFile), toJson(line) + "\n")) {
    log.f("[CrashKit:Crash:Reports] Unable to write the symbolicated frames of report '{}'", report.identifier());
    return false;
  }
  return true;
}

}  // namespace norva::crash
