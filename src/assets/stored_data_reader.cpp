/*
 * Expands one embedded file into a fresh string. The method stored beside the bytes picks one of
 * three decoders, which share one shape: the library gets the whole input up front, and its output
 * is drained through a fixed buffer into the string until it reports the end of the stream. A
 * result counts only when the end marker was reached and no input is left over. Library state sits
 * in a unique_ptr, so the early returns release it too.
 */
#include "assets/stored_data_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <array>
#include <memory>

#include <brotli/decode.h>

namespace mirn::assets {
namespace {

// Size of one output step, not a limit on the file: 150000 uncompressed bytes arrive as 65536,
// 65536 and 18928.
constexpr std::size_t kStepBytes = 64 * 1024;

[[nodiscard]] std::expected<std::string, InflateError> inflate_raw(std::span<const unsigned char> input) {
  z_stream stream{};
  // The negative window size tells zlib to expect bare deflate data; a positive one would make it
  // look for a zlib header and reject these bytes.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(InflateError::corrupt);
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  // zlib's interface is not const-correct; it never writes the input.
  stream.next_in = const_cast<unsigned char*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  std::string out;
  std::array<unsigned char, kStepBytes> buffer{};
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Appended before the status is judged, because the call that reports the end of the stream
    // can also deliver its last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    if (status == Z_STREAM_END) {
      if (stream.avail_in != 0) return std::unexpected(InflateError::corrupt);
      return out;
    }
    // The output buffer was just emptied, so no progress with no input left means the stream stops
    // short. Empty input ends here on the first round.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) return std::unexpected(InflateError::truncated);
    if (status != Z_OK) return std::unexpected(InflateError::corrupt);
  }
}

[[nodiscard]] std::expected<std::string, InflateError> decompress_zstd(std::span<const unsigned char> input) {
  const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return std::unexpected(InflateError::corrupt);
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::string out;
  std::array<unsigned char, kStepBytes> buffer{};
  for (;;) {
    ZSTD_outBuffer chunk{buffer.data(), buffer.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(stream.get(), &chunk, &in);
    if (ZSTD_isError(hint)) return std::unexpected(InflateError::corrupt);
    out.append(reinterpret_cast<const char*>(buffer.data()), chunk.pos);
    // Zero means the frame is fully decoded and flushed; other non-error values only hint at how
    // much input to pass next.
    if (hint == 0) {
      // One frame only: anything after it is not ours.
      if (in.pos != in.size) return std::unexpected(InflateError::corrupt);
      return out;
    }
    // Spare room in the buffer shows the decoder held nothing back, so the frame is incomplete.
    // With a full buffer it may still hold output, and the loop must go on although the input is
    // used up.
    if (in.pos == in.size && chunk.pos < chunk.size) return std::unexpected(InflateError::truncated);
  }
}

[[nodiscard]] std::expected<std::string, InflateError> decompress_brotli(std::span<const unsigned char> input) {
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(InflateError::corrupt);
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::string out;
  std::array<std::uint8_t, kStepBytes> buffer{};
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // One stream only: anything after it is not ours.
        if (available_in != 0) return std::unexpected(InflateError::corrupt);
        return out;
      // Goes on with the outer loop, which offers the emptied buffer again; next_in and
      // available_in keep their place between rounds.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // All input was on offer from the first call, so a request for more means the stream was cut
      // off.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(InflateError::truncated);
      case BROTLI_DECODER_RESULT_ERROR:
        return std::unexpected(InflateError::corrupt);
    }
    return std::unexpected(InflateError::corrupt);
  }
}

}  // namespace

std::expected<std::string, InflateError> decompress_stored(const StoredData& data) {
  switch (data.method) {
    case StoredMethod::raw_deflate:
      return inflate_raw(data.bytes);
    case StoredMethod::zstd:
      return decompress_zstd(data.bytes);
    case StoredMethod::brotli:
      return decompress_brotli(data.bytes);
  }
  // Reached only when method holds a value outside the enumerators.
  return std::unexpected(InflateError::unknown_method);
}

}  // namespace mirn::assets
