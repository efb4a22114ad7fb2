// mirn_asset_packer [--brotli] [--script-hashes] <page build folder> <output .cpp> <qualified table function>
// mirn_asset_packer --png-pixels <icon .png> <output .cpp> <qualified function>
//
// Embeds a page: every file of the folder, compressed (raw deflate, or
// brotli with --brotli), with the SHA-256 of its content and its times, as
// a table sorted by name bytes, reached through the table function, named
// with its namespace (`mirn::api::phone_asset_table`). --script-hashes adds
// `<table function>_script_hashes()` beside it: the CSP sources of the
// page's scripts.
//
// --png-pixels embeds an icon instead: the PNG's pixels decoded at build
// time, as rows of RGBA bytes that the window and the tray take as they are,
// reached through `std::span<const unsigned char> <function>()`.

#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "page_file.h"
#include "pixels_source.h"
#include "png_pixels.h"
#include "table_source.h"

namespace {

constexpr std::string_view kUsage =
    "usage: mirn_asset_packer [--brotli] [--script-hashes] <page build folder> <output .cpp> <qualified table "
    "function>\n"
    "       mirn_asset_packer --png-pixels <icon .png> <output .cpp> <qualified function>\n";

bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

struct QualifiedName {
  std::string_view owner;  // "a::b"
  std::string_view name;
};

// "a::b::name": at least one namespace, every part an identifier.
std::optional<QualifiedName> split_qualified_name(std::string_view text) {
  const auto last = text.rfind("::");
  if (last == std::string_view::npos) return std::nullopt;
  const QualifiedName split{.owner = text.substr(0, last), .name = text.substr(last + 2)};
  if (!is_identifier(split.name)) return std::nullopt;
  for (std::string_view rest = split.owner;;) {
    const auto separator = rest.find("::");
    if (!is_identifier(rest.substr(0, separator))) return std::nullopt;
    if (separator == std::string_view::npos) return split;
    rest.remove_prefix(separator + 2);
  }
}

int write_atomically(const std::filesystem::path& output, const std::string& text) {
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "mirn_asset_packer: cannot write " << temporary << '\n';
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::cerr << "mirn_asset_packer: cannot replace " << output << ": " << error.message() << '\n';
    return 1;
  }
  return 0;
}

int embed_png_pixels(const std::filesystem::path& png, const std::filesystem::path& output,
                     const QualifiedName& function) {
  const auto image = mirn::packer::read_png_pixels(png);
  if (!image) {
    std::cerr << "mirn_asset_packer: " << image.error() << '\n';
    return 1;
  }
  return write_atomically(output,
                          mirn::packer::pixels_source(*image, png.filename().string(), function.owner, function.name));
}

}  // namespace

int main(int argc, char** argv) {
  mirn::packer::TableOptions options{
      .owner = {}, .function = {}, .method = mirn::packer::PackMethod::raw_deflate, .script_hashes = false};
  std::vector<std::string_view> positional;
  bool png_pixels = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--brotli") {
      options.method = mirn::packer::PackMethod::brotli;
    } else if (argument == "--png-pixels") {
      png_pixels = true;
    } else if (argument == "--script-hashes") {
      options.script_hashes = true;
    } else if (argument.starts_with("--")) {
      std::cerr << kUsage;
      return 2;
    } else {
      positional.push_back(argument);
    }
  }
  const auto function = positional.size() == 3 ? split_qualified_name(positional[2]) : std::nullopt;
  if (!function) {
    std::cerr << kUsage;
    return 2;
  }
  if (png_pixels) return embed_png_pixels(positional[0], positional[1], *function);
  options.owner = function->owner;
  options.function = function->name;
  const auto files = mirn::packer::read_page_files(positional[0], options.method);
  if (!files) {
    std::cerr << "mirn_asset_packer: " << files.error() << '\n';
    return 1;
  }
  return write_atomically(positional[1], mirn::packer::table_source(*files, options));
}
