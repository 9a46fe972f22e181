/*
 * Gathers small stateless helpers of the kit: random identifiers from std::random_device, a
 * bounded whole-file read, a write through a temporary file and a rename, gzip of a buffer or a
 * file with zlib, and the kit's log-line format.
 */
#include "crash/KitFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>
#include <system_error>

namespace norva::crash {
namespace {

std::string randomHex(size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  while (out.size() < digits) {
    unsigned v = rd();
    // Each draw yields up to eight hex digits, lowest nibble first, so 32 digits take four draws
    // of a 32-bit value.
    for (int i = 0; i < 8 && out.size() < digits; ++i, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

}  // namespace

std::string newUuidText() {
  std::string h = randomHex(32);
  // Position 12 becomes the version digit 4. Position 16 becomes one of 8, 9, a or b, picked by
  // the digit's character code mod 4; '0' (48) gives '8' and '3' (51) gives 'b'.
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  std::string out;
  for (size_t i = 0; i < 32; ++i) {
    // Hyphens go before digits 8, 12, 16 and 20, giving the 8-4-4-4-12 groups.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(h[i])));
  }
  return out;
}

std::string newIdentifier() { return randomHex(32); }

std::optional<std::string> readFileBytes(const std::filesystem::path& file, std::size_t maxBytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(file, ec);
  // The size is checked before any read, so a file over maxBytes is never loaded. A stat error
  // also gives none.
  if (ec || size > maxBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // gcount trims the buffer if the file shrank after its size was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool writeFileAtomically(const std::filesystem::path& file, const std::string& bytes) {
  // The temporary sits in the same directory, so the rename stays on one file system and replaces
  // file in one step.
  auto temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried; a zero-byte or failed write gives up.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the renamed file's bytes are on disk. A failing close
  // also counts as a failure.
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, file, ec);
  if (!ok || ec) {
    // On any failure the temporary is removed and an existing file keeps its old bytes.
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<std::string> gzipBytes(const std::string& bytes) {
  z_stream z{};
  // windowBits 31 (15 plus 16) asks zlib for a gzip header and trailer instead of a raw zlib
  // stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  // The buffer is sized from deflateBound plus 32 bytes for a single Z_FINISH call; anything short
  // of Z_STREAM_END is a failure.
  out.resize(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

bool gzipFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::error_code ec;
  if (!in) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  char inBuf[16384], outBuf[16384];
  bool ok = true;
  int flush = Z_NO_FLUSH;
  do {
    // A short read at end of file sets eof, and that last chunk is fed with Z_FINISH; bad() means
    // a real read error.
    in.read(inBuf, sizeof inBuf);
    if (in.bad()) {
      ok = false;
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(inBuf);
    z.avail_in = static_cast<uInt>(in.gcount());
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    // deflate is called again while it fills outBuf completely, so all of this chunk's input is
    // consumed before the next read.
    do {
      z.next_out = reinterpret_cast<Bytef*>(outBuf);
      z.avail_out = sizeof outBuf;
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      out.write(outBuf, static_cast<std::streamsize>(sizeof outBuf - z.avail_out));
    } while (z.avail_out == 0);
  } while (ok && flush != Z_FINISH);
  deflateEnd(&z);
  out.close();
  // A failed compression or write removes the partial target.
  if (!ok || !out) {
    std::filesystem::remove(target, ec);
    return false;
  }
  return true;
}

}  // namespace norva::crash

namespace norva::crash {
std::string kitLine(const char* level, const char* file, int line, const std::string& text) {
  std::string f = file;
  auto slash = f.rfind('/');
  // Only the file's base name is kept, and the level is padded to five characters, so "WARN" gives
  // "WARN  [File.cpp:12] text".
  if (slash != std::string::npos) f = f.substr(slash + 1);
  std::string l = level;
  if (l.size() < 5) l.append(5 - l.size(), ' ');
  return l + " [" + f + ":" + std::to_string(line) + "] " + text;
}
}  // namespace norva::crash
