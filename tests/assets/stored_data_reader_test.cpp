/*
 * Compresses text with the real zlib, zstd and brotli encoders and checks that decompress_stored
 * gives it back or names the right error. The three helpers build valid streams, which the tests
 * use whole, cut in half or with a byte added. Input that stops too early must be reported as
 * truncated, while bytes that cannot belong to the stream are corrupt. An unknown method has an
 * error of its own.
 */
#include "assets/stored_data_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace mirn::assets {
namespace {

// Compresses in a single call, which works because the output buffer is sized for the worst case
// beforehand.
std::vector<unsigned char> deflate_raw(const std::string& text) {
  z_stream stream{};
  // Negative window bits make zlib write bare deflate data without its header and checksum, which
  // is the form StoredMethod::raw_deflate expects.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream, since the bound depends on its settings. With a
  // smaller buffer, deflate could stop at Z_OK instead of Z_STREAM_END.
  std::vector<unsigned char> out(deflateBound(&stream, text.size()));
  stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The unused rest has to go, because the reader refuses bytes after the end of a stream as
  // corrupt.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::vector<unsigned char> zstd_frame(const std::string& text) {
  std::vector<unsigned char> out(ZSTD_compressBound(text.size()));
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  // ZSTD_compress returns either a size or an error code in the same value, so it must be checked
  // before it is used as a length.
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

std::vector<unsigned char> brotli_stream(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room in the buffer and comes back as the length of the stream.
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// Larger than the reader's step buffer, so the loops run more than once.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Zeile " + std::to_string(i * 7919 % 10007) + " – äöü\n";
  return text;
}

TEST(StoredDataReader, RoundTripsBothMethods) {
  const std::string text = sample_text();
  for (const auto& [method, stored] :
       {std::pair{StoredMethod::raw_deflate, deflate_raw(text)}, std::pair{StoredMethod::zstd, zstd_frame(text)},
        std::pair{StoredMethod::brotli, brotli_stream(text)}}) {
    const auto result = decompress_stored(StoredData{stored, method});
    ASSERT_TRUE(result.has_value()) << static_cast<int>(method);
    EXPECT_EQ(*result, text);
  }
}

// Compressed empty text is still a few bytes that mark the end of the stream. No bytes at all is a
// different case and counts as truncated, as the damaged streams below show.
TEST(StoredDataReader, EmptyContentDecompressesToEmpty) {
  for (const auto& [method, stored] :
       {std::pair{StoredMethod::raw_deflate, deflate_raw("")}, std::pair{StoredMethod::zstd, zstd_frame("")},
        std::pair{StoredMethod::brotli, brotli_stream("")}}) {
    const auto result = decompress_stored(StoredData{stored, method});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
  }
}

TEST(StoredDataReader, EachCallMakesItsOwnBuffer) {
  const auto stored = deflate_raw("index");
  const StoredData data{stored, StoredMethod::raw_deflate};
  auto first = decompress_stored(data);
  // Overwrites the first result; if both calls shared a buffer, the second would no longer read
  // "index".
  first->assign("changed");
  EXPECT_EQ(decompress_stored(data).value(), "index");
}

TEST(StoredDataReader, RefusesDamagedStreams) {
  const std::string text = sample_text();
  auto deflated = deflate_raw(text);
  auto frame = zstd_frame(text);
  auto brotli = brotli_stream(text);

  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    StoredMethod method;
    InflateError expected;
  };
  // Each case holds its own copy of the bytes, so changing one leaves the others alone. The
  // unknown method comes with a valid deflate stream, so that only the method can be at fault.
  std::vector<Case> cases{
      {"deflate cut short",
       {deflated.begin(), deflated.begin() + deflated.size() / 2},
       StoredMethod::raw_deflate,
       InflateError::truncated},
      {"deflate empty input", {}, StoredMethod::raw_deflate, InflateError::truncated},
      {"deflate with trailing bytes", deflated, StoredMethod::raw_deflate, InflateError::corrupt},
      {"zlib wrapper is not raw deflate",
       {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01},
       StoredMethod::raw_deflate,
       InflateError::corrupt},
      {"zstd cut short",
       {frame.begin(), frame.begin() + frame.size() / 2},
       StoredMethod::zstd,
       InflateError::truncated},
      {"zstd with trailing bytes", frame, StoredMethod::zstd, InflateError::corrupt},
      {"zstd bad magic", {0x01, 0x02, 0x03, 0x04, 0x05}, StoredMethod::zstd, InflateError::corrupt},
      {"brotli cut short",
       {brotli.begin(), brotli.begin() + brotli.size() / 2},
       StoredMethod::brotli,
       InflateError::truncated},
      {"brotli with trailing bytes", brotli, StoredMethod::brotli, InflateError::corrupt},
      {"brotli garbage", {0xff, 0xff, 0xff, 0xff}, StoredMethod::brotli, InflateError::corrupt},
      {"unknown method", deflated, static_cast<StoredMethod>(7), InflateError::unknown_method},
  };
  // Adds the trailing byte to the deflate, zstd and brotli cases by position. A case inserted
  // further up shifts these indexes, and the byte would then land on the wrong case.
  cases[2].bytes.push_back(0x00);
  cases[5].bytes.push_back(0x00);
  cases[8].bytes.push_back(0x00);
  for (const Case& c : cases) {
    const auto result = decompress_stored(StoredData{c.bytes, c.method});
    // Has to stop the test here, because calling error() on a result that holds a value is
    // undefined.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace mirn::assets
