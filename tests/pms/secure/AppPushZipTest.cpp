/*
 * Tests the gzip helpers. AT_gzipDeflate must produce exactly the bytes of zlib's deflate with
 * gzip framing at the default level, and the gzip command and zlib's gz reader must both read its
 * output. AT_gzipInflate must read gzip and zlib streams made by other tools, ignore bytes that
 * follow such as cipher padding, and refuse damaged or truncated streams. inflateInto enforces an
 * output limit. Files live in a TempDir that is removed on destruction.
 */
#include "pms/secure/AppPushZip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace norva::pms {
namespace {

namespace fs = std::filesystem;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A page-of-messages-like text: compressible, but not trivially.
Bytes sampleText(std::size_t size) {
  // A fixed seed, so the same size always yields the same text.
  std::mt19937 rng(7);
  const std::string_view words[] = {"{\"msgId\":\"", "\",\"text\":\"", "新品上市", "优惠券",
                                    "오늘의 특가", "Norva", "\"},", "2016010509300", "限时"};
  std::string out;
  while (out.size() < size) out += words[rng() % std::size(words)];
  // The cut may end inside a multi-byte word, and the tests compare bytes, not characters.
  out.resize(size);
  return bytesOf(out);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "norva-zip-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the directory, so it needs the writable
    // buffer from pattern.data().
    path_ = mkdtemp(pattern.data());
  }
  // Removes the directory along with every file a test wrote into it.
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AppPushZip, DeflatesToAGzipStreamWithTheEnvelopeParameters) {
  auto abc = AppPushZip::AT_gzipDeflate(bytesOf("abc"));
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->size(), 23u);  // 10 header + 5 deflate + 8 trailer
  EXPECT_EQ((*abc)[0], 0x1f);
  EXPECT_EQ((*abc)[1], 0x8b);
  EXPECT_EQ((*abc)[2], 8);  // deflated

  // Same bytes as zlib's own deflate at level -1, window 31, memory level 8.
  const Bytes text = sampleText(50000);
  z_stream s{};
  // Level -1 is zlib's default level, and window bits 31 mean a 32 KiB window with a gzip header
  // and trailer.
  ASSERT_EQ(deflateInit2(&s, -1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound guarantees room for the whole stream, so a single Z_FINISH call completes it.
  Bytes theirs(deflateBound(&s, text.size()));
  s.next_in = const_cast<unsigned char*>(text.data());
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = theirs.data();
  s.avail_out = static_cast<uInt>(theirs.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  theirs.resize(s.total_out);
  deflateEnd(&s);
  EXPECT_EQ(AppPushZip::AT_gzipDeflate(text), theirs);
}

TEST(AppPushZip, OurGzipIsReadByTheGzipToolAndZlibsFileReader) {
  TempDir dir;
  const Bytes text = sampleText(200000);
  writeFile(dir / "ours.gz", *AppPushZip::AT_gzipDeflate(text));

  const std::string command =
      "gzip -dc '" + (dir / "ours.gz").string() + "' > '" + (dir / "plain").string() + "'";
  // Needs a gzip executable on the PATH and a POSIX shell for the quoting.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(dir / "plain"), text);

  gzFile gz = gzopen((dir / "ours.gz").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  // Ten spare bytes let the comparison catch any output beyond the original.
  Bytes read(text.size() + 10);
  const int n = gzread(gz, read.data(), static_cast<unsigned>(read.size()));
  gzclose(gz);
  read.resize(static_cast<std::size_t>(std::max(n, 0)));
  EXPECT_EQ(read, text);
}

TEST(AppPushZip, InflatesGzipAndZlibFromOtherToolsIgnoringWhatFollows) {
  TempDir dir;
  const Bytes text = sampleText(120000);
  writeFile(dir / "plain", text);
  // -k keeps the plain file, and -9 gives a stream unlike ours, so inflating it is not just our
  // own format read back.
  ASSERT_EQ(std::system(("gzip -9 -k '" + (dir / "plain").string() + "'").c_str()), 0);
  Bytes fromTool = readFile(dir / "plain.gz");
  EXPECT_EQ(AppPushZip::AT_gzipInflate(fromTool), text);
  fromTool.insert(fromTool.end(), 15, 0);  // the cipher's zero padding
  EXPECT_EQ(AppPushZip::AT_gzipInflate(fromTool), text);

  uLongf zlibSize = compressBound(text.size());
  Bytes zlibStream(zlibSize);
  // compress writes a zlib wrapper, not gzip, so inflation must accept both formats.
  ASSERT_EQ(compress(zlibStream.data(), &zlibSize, text.data(), text.size()), Z_OK);
  zlibStream.resize(zlibSize);
  zlibStream.insert(zlibStream.end(), 9, 0);
  EXPECT_EQ(AppPushZip::AT_gzipInflate(zlibStream), text);
}

TEST(AppPushZip, EmptyInIsEmptyOut) {
  EXPECT_EQ(AppPushZip::AT_gzipDeflate({}), Bytes());
  EXPECT_EQ(AppPushZip::AT_gzipInflate({}), Bytes());
}

TEST(AppPushZip, RefusesDamagedOrUnfinishedStreams) {
  const Bytes good = *AppPushZip::AT_gzipDeflate(sampleText(5000));
  // Cutting nine bytes removes the whole 8-byte trailer and the last data byte.
  Bytes truncated(good.begin(), good.end() - 9);
  Bytes badCrc = good;
  // The trailer is a four-byte CRC-32 followed by a four-byte length, so size minus 6 falls inside
  // the CRC.
  badCrc[badCrc.size() - 6] ^= 0x40;
  Bytes badBody = good;
  // Byte 20 lies past the 10-byte header, inside the deflate data.
  badBody[20] ^= 0xff;
  const Bytes zeros(32, 0);
  const Bytes headerOnly(good.begin(), good.begin() + 10);
  for (const Bytes* bad : std::initializer_list<const Bytes*>{&truncated, &badCrc, &badBody, &zeros, &headerOnly})
    EXPECT_FALSE(AppPushZip::AT_gzipInflate(*bad));
}

TEST(AppPushZip, HighlyCompressedOutputGrowsQuicklyButStopsAtTheLimit) {
  const Bytes zeros(8 << 20, 0);  // 8 MiB compress to about 8 KB
  const Bytes packed = *AppPushZip::AT_gzipDeflate(zeros);
  ASSERT_LT(packed.size(), 20000u);
  EXPECT_EQ(AppPushZip::AT_gzipInflate(packed), zeros);

  std::string out = "stale";
  // 1 MiB is too small for 8 MiB, so inflation fails and the stale text is cleared, not left
  // partly filled.
  EXPECT_FALSE(AppPushZip::inflateInto(packed, out, 1 << 20));
  EXPECT_TRUE(out.empty());
  // The limit is inclusive: output of exactly the limit succeeds.
  EXPECT_TRUE(AppPushZip::inflateInto(packed, out, 8 << 20));  // exactly at the limit
  EXPECT_EQ(out.size(), zeros.size());
}

}  // namespace
}  // namespace norva::pms
