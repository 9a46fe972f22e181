// CrashRecordFile: the writer every capture path uses — a file handle with an
// optional fixed buffer and a small JSON emitter that keeps only a depth counter
// and a comma flag. Each record file is a sequence of lines, each line one JSON
// object with a single member named after its section:
//   {"signal":{"number":11,"code":0}}
//
// A plain structure, usable from a signal handler: unbuffered handles allocate
// nothing, take no lock and call nothing but open(2)/write(2)/close(2). The
// buffered mode allocates its buffer at open and is for writes outside the
// signal path (binary images, metadata at start). One handle per writer; no
// shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norva::crash {

// Lines of the kit's own log ("WARN  [file:line] ...") go here; stderr unless set.
// Written with write(2) only, so the signal path can log too.
void setCrashLogFd(int fd);
int crashLogFd();

struct CrashRecordFile {
  static constexpr std::size_t kBufferSize = 1000;

  int fd = -1;
  unsigned depth = 0;
  bool needsComma = false;
  bool buffered = false;
  char* buffer = nullptr;
  std::size_t bufferFill = 0;
  std::uint64_t bytesWritten = 0;

  // Opens for writing (created with mode 0644); `append` keeps what is there and
  // counts from its end, otherwise the file is truncated.
  [[nodiscard]] bool open(const char* path, bool append, bool buffered);
  // Flushes, frees the buffer, closes and clears the handle.
  bool close(std::uint64_t* finalOffset = nullptr);
  [[nodiscard]] bool write(const void* bytes, std::size_t length);
  bool flush();

  // The emitter. Texts are written as JSON strings ('"', '\\' and control
  // characters escaped, everything else byte for byte); null text writes null.
  void beginSection(const char* name);
  void endSection();
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(const char* name);
  void unsignedEntry(const char* name, std::uint64_t value);
  void signedEntry(const char* name, std::int64_t value);
  void textEntry(const char* name, const char* text);
  void textEntry(const char* name, const char* text, std::size_t length);
  void boolEntry(const char* name, bool value);
  void bytesEntry(const char* name, const std::uint8_t* bytes, std::size_t length);
  // Array elements.
  void unsignedElement(std::uint64_t value);
  void textElement(const char* text);

 private:
  void comma();
  void rawText(const char* text, std::size_t length);
  void number(std::uint64_t value, bool negative);
};

// Number texts without allocation: into `out` (at least 21 bytes), from the last
// digit backwards; the length written.
std::size_t formatUnsigned(std::uint64_t value, char* out);
std::size_t formatHex(std::uint64_t value, char* out);

// A line of the kit's own log built on the stack; write() sends it to the log fd
// in one write(2) call. Used where formatted printing is not allowed.
class SafeLine {
 public:
  SafeLine& add(const char* text);
  SafeLine& add(const char* text, std::size_t length);
  SafeLine& num(std::int64_t value);
  SafeLine& unum(std::uint64_t value);
  SafeLine& hex(std::uint64_t value);
  // "WARN  [file:line] " with the file's last path component.
  static SafeLine warn(const char* file, int line);
  static SafeLine error(const char* file, int line);
  void write() const;
  const char* text() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  char text_[512];
  std::size_t size_ = 0;
};

}  // namespace norva::crash
