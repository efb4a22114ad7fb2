// mirn_asset_packer [--brotli] [--script-hashes] <page build folder> <output .cpp> <table function>
//
// Embeds a page: every file of the folder, compressed (raw deflate, or
// brotli with --brotli), with the SHA-256 of its content and its times, as
// a table sorted by name bytes, reached through `mirn::api::<table
// function>()`. --script-hashes adds `<table function>_script_hashes()`:
// the CSP sources of the page's scripts.

#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "page_file.h"
#include "table_source.h"

namespace {

constexpr std::string_view kUsage =
    "usage: mirn_asset_packer [--brotli] [--script-hashes] <page build folder> <output .cpp> <table function>\n";

bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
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

}  // namespace

int main(int argc, char** argv) {
  mirn::packer::TableOptions options{
      .function = {}, .method = mirn::packer::PackMethod::raw_deflate, .script_hashes = false};
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--brotli") {
      options.method = mirn::packer::PackMethod::brotli;
    } else if (argument == "--script-hashes") {
      options.script_hashes = true;
    } else if (argument.starts_with("--")) {
      std::cerr << kUsage;
      return 2;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 3 || !is_identifier(positional[2])) {
    std::cerr << kUsage;
    return 2;
  }
  options.function = positional[2];
  const auto files = mirn::packer::read_page_files(positional[0], options.method);
  if (!files) {
    std::cerr << "mirn_asset_packer: " << files.error() << '\n';
    return 1;
  }
  return write_atomically(positional[1], mirn::packer::table_source(*files, options));
}
