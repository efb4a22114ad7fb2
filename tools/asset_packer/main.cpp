// mirn_asset_packer <page build folder> <output .cpp>
//
// Embeds the phone page: every file of the folder, raw-deflated, with the
// SHA-256 of its content and its times, as a table sorted by name bytes.

#include <fstream>
#include <iostream>

#include "page_file.h"
#include "table_source.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mirn_asset_packer <page build folder> <output .cpp>\n";
    return 2;
  }
  const auto files = mirn::packer::read_page_files(argv[1]);
  if (!files) {
    std::cerr << "mirn_asset_packer: " << files.error() << '\n';
    return 1;
  }
  const std::filesystem::path output = argv[2];
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << mirn::packer::table_source(*files);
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
