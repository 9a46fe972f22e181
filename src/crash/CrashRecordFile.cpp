/*
 * Writes crash records as JSON text and diagnostic lines using only write(2), open, fstat, close,
 * malloc and free, plus hand-rolled number and hex formatting. SafeLine builds a line in a fixed
 * buffer, truncating what does not fit, and sends it in one call to the descriptor set by
 * setCrashLogFd (2 until then, nothing when negative). CrashRecordFile keeps its descriptor, an
 * optional heap buffer flushed one byte short of kBufferSize, a count of bytes written, and two
 * JSON states: depth of open objects and arrays, and needsComma. Every key and element consults
 * needsComma, so callers never write separators themselves.
 */
#include "crash/CrashRecordFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace norva::crash {
namespace {

// Atomic, so a descriptor set with setCrashLogFd is read by writers on any thread without a lock.
std::atomic<int> gLogFd{2};
constexpr int kMaxWriteAttempts = 50;

std::size_t textLength(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

const char* lastComponent(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') last = p + 1;
  return last;
}

// write(2) until everything is out: a short write goes on with the rest, at most
// kMaxWriteAttempts calls.
bool writeFully(int fd, const char* data, std::size_t length) {
  // Example: for 10 bytes, write returning 4 then 6 ends after two calls; EINTR or EAGAIN retry
  // within the 50-call budget, while other errors or a zero return stop the loop.
  std::size_t done = 0;
  for (int attempt = 0; attempt < kMaxWriteAttempts && done < length; ++attempt) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0) {
      int e = errno;
      SafeLine::error(__FILE__, __LINE__).add("Failed to write: ").add(strerrordesc_np(e) ? strerrordesc_np(e) : "?").add("\n").write();
      if (e == EINTR || e == EAGAIN) continue;
      break;
    }
    // A count beyond what was asked cannot be applied to the data, so it returns at once.
    if (static_cast<std::size_t>(n) > length - done) {
      SafeLine::error(__FILE__, __LINE__)
          .add("Error: length doesn't make sense (")
          .num(n)
          .add(", ")
          .unum(length - done)
          .add(")\n")
          .write();
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done == length) return true;
  SafeLine::error(__FILE__, __LINE__).add("Error: exited write loop without success\n").write();
  return false;
}

}  // namespace

void setCrashLogFd(int fd) { gLogFd.store(fd, std::memory_order_relaxed); }
int crashLogFd() { return gLogFd.load(std::memory_order_relaxed); }

// Digits fill a 21-byte scratch from the right and are copied to the front of out, which needs
// room for 20 (the length of 2^64-1); 0 gives "0" because the loop runs once. Example: 305 returns
// 3.
std::size_t formatUnsigned(std::uint64_t value, char* out) {
  char tmp[21];
  std::size_t n = 0;
  do {
    tmp[20 - n] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++n;
  } while (value && n < 21);
  memcpy(out, tmp + 21 - n, n);
  return n;
}

// Lower-case, without prefix or padding, at most 16 digits: 0xff gives "ff" and returns 2.
std::size_t formatHex(std::uint64_t value, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char tmp[16];
  std::size_t n = 0;
  do {
    tmp[15 - n] = kDigits[value & 15];
    value >>= 4;
    ++n;
  } while (value);
  memcpy(out, tmp + 16 - n, n);
  return n;
}

SafeLine& SafeLine::add(const char* text, std::size_t length) {
  // What exceeds the line's capacity is dropped; once full, further adds append nothing.
  std::size_t room = sizeof text_ - size_;
  if (length > room) length = room;
  memcpy(text_ + size_, text, length);
  size_ += length;
  return *this;
}

SafeLine& SafeLine::add(const char* text) { return add(text ? text : "(null)", textLength(text ? text : "(null)")); }

SafeLine& SafeLine::unum(std::uint64_t value) {
  char digits[21];
  return add(digits, formatUnsigned(value, digits));
}

SafeLine& SafeLine::num(std::int64_t value) {
  if (value < 0) {
    add("-");
    // -(value + 1) + 1 never negates INT64_MIN in signed arithmetic: -9223372036854775808 becomes
    // 9223372036854775807, then +1 unsigned.
    return unum(static_cast<std::uint64_t>(-(value + 1)) + 1);
  }
  return unum(static_cast<std::uint64_t>(value));
}

SafeLine& SafeLine::hex(std::uint64_t value) {
  char digits[16];
  return add(digits, formatHex(value, digits));
}

SafeLine SafeLine::warn(const char* file, int line) {
  SafeLine l;
  // Example prefix: "WARN  [CrashRecordFile.cpp:753] ", the directories of the path cut away.
  l.add("WARN  [").add(lastComponent(file)).add(":").num(line).add("] ");
  return l;
}

SafeLine SafeLine::error(const char* file, int line) {
  SafeLine l;
  l.add("ERROR [").add(lastComponent(file)).add(":").num(line).add("] ");
  return l;
}

void SafeLine::write() const {
  int fd = crashLogFd();
  if (fd < 0) return;
  // One call, so lines of several threads do not interleave; a short write of
  // the kit's own log is not worth retrying.
  ssize_t ignored = ::write(fd, text_, size_);
  (void)ignored;
}

// The object is reset only once the open succeeds; in append mode bytesWritten then starts at the
// file's size, so close reports offsets from the file's start.
bool CrashRecordFile::open(const char* path, bool append, bool withBuffer) {
  if (!path) {
    SafeLine::warn(__FILE__, __LINE__).add("Error: file is null\n").write();
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int f = ::open(path, flags, 0644);
  if (f < 0) {
    SafeLine::warn(__FILE__, __LINE__).add("Error: Unable to open file ").add(path).add("\n").write();
    return false;
  }
  *this = CrashRecordFile{};
  fd = f;
  if (append) {
    struct stat st;
    if (::fstat(f, &st) == 0) bytesWritten = static_cast<std::uint64_t>(st.st_size);
  }
  if (withBuffer) {
    buffer = static_cast<char*>(std::malloc(kBufferSize));
    // If malloc fails the file stays open and writes go straight to the descriptor.
    buffered = buffer != nullptr;
  }
  return true;
}

bool CrashRecordFile::flush() {
  if (!buffered || bufferFill == 0) return true;
  bool ok = writeFully(fd, buffer, bufferFill);
  // bufferFill is cleared even when the write failed, so those bytes are not written again by a
  // later flush.
  bufferFill = 0;
  return ok;
}

// finalOffset receives bytesWritten, which counts every byte handed to write, whether or not it
// reached the file.
bool CrashRecordFile::close(std::uint64_t* finalOffset) {
  if (fd < 0) {
    SafeLine::warn(__FILE__, __LINE__).add("Error: file is null\n").write();
    return false;
  }
  bool ok = flush();
  std::free(buffer);
  if (finalOffset) *finalOffset = bytesWritten;
  if (::close(fd) != 0) {
    SafeLine::warn(__FILE__, __LINE__).add("Error: Unable to close file ").num(fd).add("\n").write();
    ok = false;
  }
  *this = CrashRecordFile{};
  return ok;
}

bool CrashRecordFile::write(const void* bytes, std::size_t length) {
  if (fd < 0) return false;
  const char* data = static_cast<const char*>(bytes);
  bytesWritten += length;
  if (!buffered) return writeFully(fd, data, length);
  bool ok = true;
  while (length > 0) {
    // A buffer that would reach its size is filled to one byte short and flushed.
    std::size_t room = kBufferSize - 1 - bufferFill;
    std::size_t take = length < room ? length : room;
    memcpy(buffer + bufferFill, data, take);
    bufferFill += take;
    data += take;
    length -= take;
    // flush() runs before && ok, so flushing continues after a failure while the failure is
    // remembered.
    if (bufferFill == kBufferSize - 1) ok = flush() && ok;
  }
  return ok;
}

void CrashRecordFile::comma() {
  if (needsComma) (void)write(",", 1);
}

void CrashRecordFile::beginObject() {
  comma();
  (void)write("{", 1);
  ++depth;
  needsComma = false;
}

void CrashRecordFile::beginArray() {
  comma();
  (void)write("[", 1);
  ++depth;
  needsComma = false;
}

void CrashRecordFile::endObject() {
  (void)write("}", 1);
  if (depth > 0) --depth;
  // Closing a nested value leaves the parent needing a separator; at depth 0 none is due, so
  // consecutive top-level sections stand without commas.
  needsComma = depth >= 1;
}

void CrashRecordFile::endArray() {
  (void)write("]", 1);
  if (depth > 0) --depth;
  needsComma = depth >= 1;
}

// Example: after unsignedEntry("a", 1), key("b") writes ,"b": and clears needsComma so its value
// follows directly.
void CrashRecordFile::key(const char* name) {
  comma();
  (void)write("\"", 1);
  (void)write(name, textLength(name));
  (void)write("\":", 2);
  needsComma = false;
}

void CrashRecordFile::beginSection(const char* name) {
  beginObject();
  key(name);
}

void CrashRecordFile::endSection() {
  endObject();
  (void)write("\n", 1);
}

// 22 bytes: an optional '-' plus up to 20 digits.
void CrashRecordFile::number(std::uint64_t value, bool negative) {
  char digits[22];
  std::size_t n = 0;
  if (negative) digits[n++] = '-';
  n += formatUnsigned(value, digits + n);
  (void)write(digits, n);
}

void CrashRecordFile::unsignedEntry(const char* name, std::uint64_t value) {
  key(name);
  number(value, false);
  needsComma = true;
}

// Negatives use the same INT64_MIN-proof negation as SafeLine::num and are written as '-' plus the
// magnitude.
void CrashRecordFile::signedEntry(const char* name, std::int64_t value) {
  key(name);
  if (value < 0)
    number(static_cast<std::uint64_t>(-(value + 1)) + 1, true);
  else
    number(static_cast<std::uint64_t>(value), false);
  needsComma = true;
}

void CrashRecordFile::boolEntry(const char* name, bool value) {
  key(name);
  (void)write(value ? "true" : "false", value ? 4 : 5);
  needsComma = true;
}

void CrashRecordFile::rawText(const char* text, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  (void)write("\"", 1);
  std::size_t run = 0;  // bytes copied as they are, written in one go
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++run;
      continue;
    }
    if (run) (void)write(text + i - run, run);
    run = 0;
    char esc[6] = {'\\', static_cast<char>(c), 0, 0, 0, 0};
    if (c < 0x20) {
      esc[1] = 'u';
      esc[2] = '0';
      esc[3] = '0';
      esc[4] = kHex[c >> 4];
      esc[5] = kHex[c & 15];
      (void)write(esc, 6);
    } else {
      (void)write(esc, 2);
    }
  }
  // The run after the last escaped byte, or the whole text when nothing needed escaping, is
  // written here.
  if (run) (void)write(text + length - run, run);
  (void)write("\"", 1);
}

void CrashRecordFile::textEntry(const char* name, const char* text) {
  // A null text is written as JSON null, not as an empty string.
  if (!text) {
    key(name);
    (void)write("null", 4);
    needsComma = true;
    return;
  }
  textEntry(name, text, textLength(text));
}

void CrashRecordFile::textEntry(const char* name, const char* text, std::size_t length) {
  key(name);
  rawText(text, length);
  needsComma = true;
}

// Each byte becomes two lower-case hex digits inside a JSON string: bytes 0x0a, 0xff give "0aff".
void CrashRecordFile::bytesEntry(const char* name, const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  key(name);
  (void)write("\"", 1);
  for (std::size_t i = 0; i < length; ++i) {
    char pair[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
    (void)write(pair, 2);
  }
  (void)write("\"", 1);
  needsComma = true;
}

// Array elements share needsComma with entries, so the first element follows '[' without a
// separator.
void CrashRecordFile::unsignedElement(std::uint64_t value) {
  comma();
  number(value, false);
  needsComma = true;
}

void CrashRecordFile::textElement(const char* text) {
  comma();
  if (text)
    rawText(text, textLength(text));
  else
    (void)write("null", 4);
  needsComma = true;
}

}  // namespace norva::crash
