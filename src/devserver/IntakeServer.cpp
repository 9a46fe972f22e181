/*
 * Keeps crash reports and analytics batches as folders under the intake folder and serves them
 * back as JSON and readable text. handle() first takes a queued fault that matches the service,
 * then sends the POST to crash() or analytics(). Each of these parses the multipart body and,
 * under mu_, either counts a repeat upload in the existing intake.json or writes a new folder with
 * a fresh sequence number. list() walks both service folders under the same lock, rebuilds the
 * text from each folder's record files and sorts by sequence; text() joins those texts. The
 * constructor seeds the counter from folders already on disk.
 */
#include "devserver/IntakeServer.h"

#include "base/Strings.h"
#include "devserver/Multipart.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace norva::devserver {

namespace fs = std::filesystem;

namespace {

// The metadata file of each kept folder; the duplicate checks and list() both go by whether it is
// present and readable.
constexpr char kMeta[] = "intake.json";
constexpr char kEventsFile[] = "events.log";
// Upper bound for one inflated part, passed to gunzip so that a small compressed part cannot grow
// without limit in memory.
constexpr std::size_t kMaxPartBytes = 32u * 1024 * 1024;

Response jsonReply(const Value& v, int status) { return Response::json(toJson(v) + "\n", status); }
Response refuse(int status, const std::string& why) { return jsonReply(Value{{"error", why}}, status); }

// A name that is safe as one path component.
bool safeName(const std::string& s) {
  // Only letters, digits, '.', '_' and '-' pass, so a name can never hold a separator; "." and
  // ".." are refused explicitly because they use allowed characters yet name the folder itself or
  // its parent. "a1-b.c" passes, "../x" fails on '/'.
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Reads at most `max` bytes (8 MiB by default); a missing or unreadable file yields an empty
// string, because gcount() is then zero.
std::string readText(const fs::path& p, std::size_t max = 8u * 1024 * 1024) {
  std::ifstream in(p, std::ios::binary);
  std::string s;
  s.resize(max);
  in.read(s.data(), static_cast<std::streamsize>(max));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

bool writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A missing, unparsable or non-object intake.json gives an empty object, which list() treats as a
// folder to skip.
Value readMeta(const fs::path& dir) {
  auto v = parseJson(readText(dir / kMeta));
  return v && v->is_object() ? *v : Value::object();
}

// Each line is parsed as its own JSON value; lines that fail to parse, are not objects or are
// empty objects are dropped, so a damaged record file gives fewer lines rather than an error.
std::vector<Value> recordLines(const fs::path& file) {
  std::vector<Value> out;
  std::istringstream in(readText(file));
  for (std::string line; std::getline(in, line);)
    if (auto v = parseJson(line); v && v->is_object() && !v->empty()) out.push_back(*v);
  return out;
}

// Returns a copy of the first line that has an object member called `name`; later lines with the
// same member are ignored.
std::optional<Value> section(const std::vector<Value>& lines, const char* name) {
  for (const auto& l : lines)
    if (l.contains(name) && l[name].is_object()) return l[name];
  return std::nullopt;
}

std::string hex(std::uint64_t v) {
  char buf[32];
  // Always "0x" and 16 zero-padded hex digits: 255 becomes 0x00000000000000ff.
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string demangledType(const std::string& name) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so the unique_ptr frees it with std::free; on any
  // non-zero status the name is shown as it was stored.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

std::string field(const Value& v, const char* key, const std::string& fallback = "") {
  return memberText(v, key).value_or(fallback);
}

// Builds the text for one kept report: identity from the metadata record, then the signal or, when
// there is none, the uncaught exception, then the crashing thread and its frames.
std::string describeCrash(const fs::path& dir, const Value& meta) {
  std::ostringstream out;
  out << "crash report " << field(meta, "report_id") << "  received " << field(meta, "received")
      << "  uploads " << meta.value("uploads", 1) << "\n";
  auto metadata = recordLines(dir / "metadata.crashrecord");
  if (auto id = section(metadata, "identity"))
    out << "  app " << field(*id, "display_name") << " " << field(*id, "display_version") << " (" << field(*id, "build_version")
        << ") " << field(*id, "bundle_identifier") << " on " << field(*id, "os") << " " << field(*id, "machine")
        << ", install " << field(*id, "install_id") << "\n";
  // `lines` is reused further down: when there is no signal section it is replaced by the
  // exception record, so the thread section is looked up in whichever record described the crash.
  std::vector<Value> lines = recordLines(dir / "signal.crashrecord");
  if (auto s = section(lines, "signal")) {
    out << "  signal " << field(*s, "name", "?") << " (" << field(*s, "number", "?") << "), code " << field(*s, "code", "?");
    if ((*s).contains("address") && (*s)["address"].is_number_unsigned())
      out << ", address " << hex((*s)["address"].get<std::uint64_t>());
    out << "\n";
  } else {
    lines = recordLines(dir / "exception.crashrecord");
    if (auto e = section(lines, "exception"))
      out << "  uncaught exception " << demangledType(field(*e, "name", "?")) << ": " << field(*e, "reason", "(no reason)")
          << "\n";
  }
  auto thread = section(lines, "thread");
  if (thread)
    out << "  thread " << field(*thread, "tid", "?") << " \"" << field(*thread, "name") << "\" crashed:\n";
  // Symbolicated frames are preferred; raw program counters from the thread record are the
  // fallback, and a report with neither says so.
  auto symbolicated = section(recordLines(dir / "symbolicated.crashrecord"), "symbolicated");
  if (symbolicated && (*symbolicated)["frames"].is_array()) {
    int i = 0;
    for (const auto& f : (*symbolicated)["frames"]) {
      // Frames are numbered from 0; a frame without "pc" shows as 0x0000000000000000, and one
      // without "offset" shows + 0.
      out << "    #" << i++ << "  " << hex(f.value("pc", std::uint64_t{0})) << "  ";
      if (f.contains("function") && f["function"].is_string())
        out << f["function"].get<std::string>() << " + " << f.value("offset", std::uint64_t{0});
      else
        out << "?";
      if (f.contains("file") && f["file"].is_string()) out << "  (" << f["file"].get<std::string>() << ":" << f.value("line", 0) << ")";
      std::string image = f.value("image", std::string());
      // Only the image's file name is printed: "/usr/lib/libfoo.so" shows as "libfoo.so".
      if (!image.empty()) out << "  " << fs::path(image).filename().string();
      out << "\n";
    }
  } else if (thread && (*thread)["frames"].is_array()) {
    int i = 0;
    for (const auto& f : (*thread)["frames"])
      out << "    #" << i++ << "  " << hex(f.value("pc", std::uint64_t{0})) << "  (not symbolicated)\n";
  } else {
    out << "  (no thread record)\n";
  }
  return out.str();
}

std::string describeBatch(const fs::path& dir, const Value& meta) {
  std::ostringstream out;
  std::istringstream in(readText(dir / kEventsFile));
  std::vector<std::string> events;
  // Every line of events.log is counted as an event in the header, including lines that turn out
  // malformed below.
  for (std::string line; std::getline(in, line);) events.push_back(line);
  out << "analytics batch " << field(meta, "package") << "  received " << field(meta, "received") << "  " << events.size()
      << " events  uploads " << meta.value("uploads", 1) << "\n";
  for (const auto& line : events) {
    // <ms>\t<name>\t<length>\t<json>
    std::vector<std::string> f;
    size_t at = 0;
    // Only the first three tabs split the line, so tabs inside the JSON stay in the last field.
    // For "12\topen\t5\t{...}", f becomes {"12","open","5"} and `at` points at the JSON.
    for (int i = 0; i < 3; ++i) {
      size_t tab = line.find('\t', at);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    if (f.size() < 3) {
      out << "    (not an event line)\n";
      continue;
    }
    // The length field f[2] is not printed; the output keeps the time, the name and the JSON.
    out << "    " << f[0] << "  " << f[1] << "  " << line.substr(at) << "\n";
  }
  return out.str();
}

}  // namespace

// Unknown names give none rather than a default kind.
std::optional<IntakeFault::Kind> IntakeFault::kindFromName(const std::string& name) {
  if (name == "status") return Kind::Status;
  if (name == "html") return Kind::Html;
  if (name == "drop") return Kind::Drop;
  if (name == "hang") return Kind::Hang;
  return std::nullopt;
}

const char* IntakeFault::nameOf(Kind kind) {
  switch (kind) {
    case Kind::Status: return "status";
    case Kind::Html: return "html";
    case Kind::Drop: return "drop";
    case Kind::Hang: return "hang";
  }
  // Reached only for a value outside the four enumerators.
  return "status";
}

// Scans every kept folder of both services so that numbering continues above the highest sequence
// already on disk. Errors from creating or iterating the folders end in ec and stop that scan, and
// a folder without readable meta counts as 0.
IntakeServer::IntakeServer(fs::path folder, Log& log) : folder_(std::move(folder)), log_(log) {
  std::error_code ec;
  for (const char* s : {"crash", "analytics"}) {
    fs::create_directories(folder_ / s, ec);
    for (fs::directory_iterator it(folder_ / s, ec), end; !ec && it != end; it.increment(ec))
      sequence_ = std::max<long>(sequence_, readMeta(it->path()).value("sequence", 0L));
  }
}

long IntakeServer::nextSequence() {
  MutexLock lock(mu_);
  return ++sequence_;
}

void IntakeServer::addFault(IntakeFault fault) {
  MutexLock lock(mu_);
  faults_.push_back(std::move(fault));
}

void IntakeServer::clearFaults() {
  MutexLock lock(mu_);
  faults_.clear();
}

Value IntakeServer::faults() const {
  MutexLock lock(mu_);
  Value out = Value::array();
  for (const auto& f : faults_) {
    // Kind, remaining count and service are always given; status only for Status faults and
    // delayMs only for Hang faults, while retryAfter appears whenever it is set.
    Value v = {{"kind", IntakeFault::nameOf(f.kind)}, {"count", f.count}, {"service", f.service}};
    if (f.kind == IntakeFault::Kind::Status) v["status"] = f.status;
    if (f.retryAfter) v["retryAfter"] = *f.retryAfter;
    if (f.kind == IntakeFault::Kind::Hang) v["delayMs"] = f.delay.count();
    out.push_back(v);
  }
  return out;
}

// Faults are taken in queue order, and an entry with an empty service matches both services. The
// copy is made before the count drops, so the caller sees the count as it was, and an entry that
// reaches zero is erased. With count 2, two uploads get the fault and the third does not.
std::optional<IntakeFault> IntakeServer::takeFault(const std::string& service) {
  MutexLock lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->service.empty() && it->service != service) continue;
    IntakeFault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Response IntakeServer::handle(const Request& r, const std::string& service, const std::string& receivedAt) {
  // Requests other than POST get a readiness answer and never use up a fault.
  if (r.method != "POST") return jsonReply(Value{{"service", service}, {"status", "ready"}}, 200);
  auto fault = takeFault(service);
  if (fault) {
    std::string note = std::string("intake fault=") + IntakeFault::nameOf(fault->kind);
    Response out;
    switch (fault->kind) {
      case IntakeFault::Kind::Status:
        out = refuse(fault->status, "injected fault");
        if (fault->retryAfter) out.addHeader("Retry-After", *fault->retryAfter);
        out.note = note;
        return out;
      case IntakeFault::Kind::Html:
        out = Response::html("<html><body><h1>Service unavailable</h1></body></html>\n", 200);
        out.note = note;
        return out;
      case IntakeFault::Kind::Drop:
        out.dropConnection = true;
        out.note = note;
        return out;
      case IntakeFault::Kind::Hang:
        // A Hang fault does not replace the answer: the upload is still kept below, and only its
        // reply carries the fault's delay.
        break;  // kept first, answered late
    }
  }
  Response out = service == "crash" ? crash(r, receivedAt) : analytics(r, receivedAt);
  if (fault) {
    out.delay = fault->delay;
    out.note += " intake fault=hang";
  }
  return out;
}

// Form fields (parts without a file name) supply report_id and api_key, and when a field repeats
// the last one wins. Every file part becomes one file in the report folder.
Response IntakeServer::crash(const Request& r, const std::string& receivedAt) {
  auto boundary = multipartBoundary(r.header("Content-Type").value_or(""));
  if (!boundary) return refuse(400, "expected multipart/form-data with a boundary");
  auto body = parseMultipart(r.body, *boundary);
  if (!body.ok()) return refuse(400, "malformed multipart body: " + body.error);
  std::optional<std::string> reportId, apiKey;
  for (const auto& p : body.parts) {
    if (p.fileName) continue;
    if (p.name == "report_id") reportId = p.body;
    if (p.name == "api_key") apiKey = p.body;
  }
  // safeName keeps the report id to one path component under crash/.
  if (!reportId || !safeName(*reportId)) return refuse(400, "missing or unusable report_id");

  MutexLock lock(mu_);  // one report id is kept once, even when two uploads race
  fs::path dir = folder_ / "crash" / *reportId;
  std::error_code ec;
  if (fs::exists(dir / kMeta, ec)) {
    Value meta = readMeta(dir);
    meta["uploads"] = meta.value("uploads", 1) + 1;
    writeText(dir / kMeta, toJson(meta, 2));
    log_.f("intake: crash report {} sent again; kept once", *reportId);
    Response out = jsonReply(Value{{"status", "duplicate"}, {"report_id", *reportId}}, 200);
    out.note = "crash intake duplicate " + *reportId;
    return out;
  }
  // The report is built in a dot-named folder and renamed into place only once complete. list()
  // skips names that start with '.', and the duplicate check looks for intake.json in the final
  // folder, so a half-written report is never seen. A leftover folder of that name is removed
  // first.
  fs::path temp = folder_ / "crash" / ("." + *reportId + ".tmp");
  fs::remove_all(temp, ec);
  fs::create_directories(temp, ec);
  Value files = Value::array();
  std::vector<std::string> notes;
  for (const auto& p : body.parts) {
    if (!p.fileName) continue;
    // Part names become file names, so they pass the same check as the report id.
    if (!safeName(p.name)) {
      notes.push_back("part with an unusable name skipped");
      continue;
    }
    std::string data;
    std::string type = asciiLower(p.contentType);
    // Gzip parts are stored inflated and other types as received; one bad gzip part refuses the
    // whole upload and discards the dot-named folder.
    if (type == "application/x-gzip" || type == "application/gzip") {
      auto opened = gunzip(p.body, kMaxPartBytes);
      if (!opened) {
        fs::remove_all(temp, ec);
        return refuse(400, "part " + p.name + " is not a whole gzip stream");
      }
      data = std::move(*opened);
    } else {
      data = p.body;
    }
    writeText(temp / p.name, data);
    files.push_back({{"name", p.name}, {"bytes", data.size()}, {"type", p.contentType}});
  }
  // The sequence is taken only once the report is known to be new, so duplicates and refused
  // uploads use no number.
  Value meta = {{"service", "crash"},       {"report_id", *reportId}, {"received", receivedAt},
                {"sequence", ++sequence_},  {"uploads", 1},           {"path", r.path},
                {"files", files},           {"notes", notes}};
  if (apiKey) meta["api_key"] = *apiKey;
  // Only these three headers are recorded, nested under "headers"; absent ones are left out.
  for (const char* h : {"User-Agent", "X-CrashKit-API-Client-Id", "X-CrashKit-API-Key"})
    if (auto v = r.header(h)) meta["headers"][h] = *v;
  writeText(temp / kMeta, toJson(meta, 2));
  fs::rename(temp, dir, ec);
  // After a failed rename the files stay in the dot-named folder, so the report is answered with
  // 500 and not listed.
  if (ec) return refuse(500, "cannot keep the report");
  log_.f("intake: crash report {} kept ({} files)", *reportId, files.size());
  Response out = jsonReply(Value{{"status", "accepted"}, {"report_id", *reportId}}, 202);
  out.note = "crash intake " + *reportId;
  return out;
}

// Every file part must be a whole gzip stream; their inflated contents are joined in upload order
// into one events.log, and form fields are ignored.
Response IntakeServer::analytics(const Request& r, const std::string& receivedAt) {
  auto boundary = multipartBoundary(r.header("Content-Type").value_or(""));
  if (!boundary) return refuse(400, "expected multipart/form-data with a boundary");
  auto body = parseMultipart(r.body, *boundary);
  if (!body.ok()) return refuse(400, "malformed multipart body: " + body.error);
  std::string events;
  int pieces = 0;
  for (const auto& p : body.parts) {
    if (!p.fileName) continue;
    auto opened = gunzip(p.body, kMaxPartBytes);
    if (!opened) return refuse(400, "part " + p.name + " is not a whole gzip stream");
    events += *opened;
    ++pieces;
  }
  if (pieces == 0) return refuse(400, "no event log in the upload");
  // The multipart boundary names the batch, so two uploads with the same boundary count as one
  // package. A boundary that is not usable as a folder name falls back to "package", which all
  // such uploads then share.
  std::string package = safeName(*boundary) ? *boundary : "package";
  MutexLock lock(mu_);
  fs::path dir = folder_ / "analytics" / package;
  std::error_code ec;
  if (fs::exists(dir / kMeta, ec)) {
    Value meta = readMeta(dir);
    meta["uploads"] = meta.value("uploads", 1) + 1;
    writeText(dir / kMeta, toJson(meta, 2));
    return jsonReply(Value{{"status", "duplicate"}}, 200);
  }
  // Unlike crash(), this writes straight into the final folder; because list() takes the same
  // lock, it never reads the folder half-written.
  fs::create_directories(dir, ec);
  writeText(dir / kEventsFile, events);
  // Counts newline characters, so "a\nb\n" gives 2 and a last line without a newline is not
  // counted.
  size_t lines = static_cast<size_t>(std::count(events.begin(), events.end(), '\n'));
  Value meta = {{"service", "analytics"}, {"package", package}, {"received", receivedAt}, {"sequence", ++sequence_},
                {"uploads", 1},           {"events", lines},    {"path", r.path}};
  writeText(dir / kMeta, toJson(meta, 2));
  Response out = jsonReply(Value{{"status", "accepted"}, {"events", lines}}, 202);
  out.note = "analytics intake " + std::to_string(lines) + " lines";
  return out;
}

Value IntakeServer::list(const std::string& service) const {
  std::vector<std::pair<long, Value>> items;
  // The lock is held for the whole walk, so an upload cannot change a folder while it is read and
  // rendered.
  MutexLock lock(mu_);
  for (const char* s : {"crash", "analytics"}) {
    if (!service.empty() && service != s) continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder_ / s, ec), end; !ec && it != end; it.increment(ec)) {
      // Skips the dot-named folders that crash() builds.
      if (it->path().filename().string()[0] == '.') continue;
      Value meta = readMeta(it->path());
      if (meta.empty()) continue;
      if (std::string(s) == "crash") {
        auto lines = recordLines(it->path() / "signal.crashrecord");
        if (auto sig = section(lines, "signal")) meta["signal"] = field(*sig, "name");
        auto symbolicated = section(recordLines(it->path() / "symbolicated.crashrecord"), "symbolicated");
        Value functions = Value::array();
        // "?" stands in for frames without a function name, so `functions` lines up one to one
        // with the stored frames.
        if (symbolicated && (*symbolicated)["frames"].is_array())
          for (const auto& f : (*symbolicated)["frames"])
            functions.push_back(f.contains("function") && f["function"].is_string() ? f["function"] : Value("?"));
        meta["functions"] = functions;
        meta["text"] = describeCrash(it->path(), meta);
      } else {
        meta["text"] = describeBatch(it->path(), meta);
      }
      // A folder without a sequence sorts as 0, ahead of all numbered ones.
      items.emplace_back(meta.value("sequence", 0L), meta);
    }
  }
  // Sorting by sequence merges both services into one list in the order the uploads were kept.
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
  Value out = Value::array();
  for (auto& [seq, v] : items) out.push_back(std::move(v));
  return out;
}

std::string IntakeServer::text(const std::string& service) const {
  Value items = list(service);
  if (items.empty()) return "nothing received yet\n";
  std::string out;
  for (const auto& v : items) out += v.value("text", std::string()) + "\n";
  return out;
}

}  // namespace norva::devserver
