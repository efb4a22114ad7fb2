#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirn::packer {

enum class PackMethod {
  raw_deflate,  // RFC 1951, level 9
  brotli,       // RFC 7932, quality 11, window 22 bits
};

// One file of the page's build output, ready to be written into the table.
struct PageFile {
  std::string name;                   // relative, "/" separated, no leading slash
  std::vector<unsigned char> stored;  // compressed by the table's method
  std::array<unsigned char, 32> digest;
  std::optional<std::uint64_t> last_modified;
  std::optional<std::uint64_t> created;
};

// Reads every regular file under `root`, compresses it and sorts the result
// by the bytes of the names. Anything but regular files and folders (a
// symbolic link, for one) is refused.
[[nodiscard]] std::expected<std::vector<PageFile>, std::string> read_page_files(const std::filesystem::path& root,
                                                                                PackMethod method);

}  // namespace mirn::packer
