#include "page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <brotli/encode.h>
#include <openssl/evp.h>

namespace mirn::packer {
namespace {

namespace fs = std::filesystem;

[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> deflate_raw(
    const std::vector<unsigned char>& input) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected("deflateInit2 failed");
  }
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, deflateEnd);
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = const_cast<unsigned char*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return std::unexpected("deflate failed");
  out.resize(stream.total_out);
  return out;
}

// Window of 22 bits: the page's files are small, and a larger window would
// only cost the reader memory.
constexpr int kBrotliWindowBits = 22;

[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> brotli_stream(
    const std::vector<unsigned char>& input) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  if (out.empty() || BrotliEncoderCompress(BROTLI_MAX_QUALITY, kBrotliWindowBits, BROTLI_MODE_GENERIC, input.size(),
                                           input.data(), &size, out.data()) != BROTLI_TRUE) {
    return std::unexpected("brotli failed");
  }
  out.resize(size);
  return out;
}

[[nodiscard]] std::expected<std::vector<unsigned char>, std::string> compress(const std::vector<unsigned char>& input,
                                                                              PackMethod method) {
  switch (method) {
    case PackMethod::raw_deflate:
      return deflate_raw(input);
    case PackMethod::brotli:
      return brotli_stream(input);
  }
  return std::unexpected("unknown method");
}

std::array<unsigned char, 32> sha256(const std::vector<unsigned char>& bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

struct FileTimes {
  std::optional<std::uint64_t> last_modified;
  std::optional<std::uint64_t> created;
};

// Creation time only where the file system keeps one; no stand-in value.
FileTimes file_times(const fs::path& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &info) != 0) return {};
  FileTimes times;
  if ((info.stx_mask & STATX_MTIME) && info.stx_mtime.tv_sec >= 0) {
    times.last_modified = static_cast<std::uint64_t>(info.stx_mtime.tv_sec);
  }
  if ((info.stx_mask & STATX_BTIME) && info.stx_btime.tv_sec >= 0) {
    times.created = static_cast<std::uint64_t>(info.stx_btime.tv_sec);
  }
  return times;
}

[[nodiscard]] std::expected<PageFile, std::string> pack_one(const fs::path& root, const fs::path& path,
                                                            PackMethod method) {
  auto content = read_whole(path);
  if (!content) return std::unexpected(content.error());
  auto stored = compress(*content, method);
  if (!stored) return std::unexpected(stored.error() + " for " + path.string());
  const FileTimes times = file_times(path);
  return PageFile{
      .name = path.lexically_relative(root).generic_string(),
      .stored = std::move(*stored),
      .digest = sha256(*content),
      .last_modified = times.last_modified,
      .created = times.created,
  };
}

}  // namespace

std::expected<std::vector<PageFile>, std::string> read_page_files(const fs::path& root, PackMethod method) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return std::unexpected("not a folder: " + root.string());
  std::vector<PageFile> files;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) return std::unexpected("not a regular file: " + it->path().string());
    auto file = pack_one(root, it->path(), method);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  if (error) return std::unexpected("cannot list " + root.string() + ": " + error.message());
  if (files.empty()) return std::unexpected("no files under " + root.string());
  std::ranges::sort(files, {}, [](const PageFile& file) { return std::string_view(file.name); });
  return files;
}

}  // namespace mirn::packer
