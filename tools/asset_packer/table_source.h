#pragma once

#include <span>
#include <string>
#include <vector>

#include "page_file.h"

namespace mirn::packer {

struct TableOptions {
  std::string owner;     // e.g. "mirn::api": the namespace the generated accessor is declared in
  std::string function;  // e.g. "phone_asset_table": the name of the generated accessor
  PackMethod method;
  bool script_hashes;  // also generate <function>_script_hashes() over the ".js" files
};

// The C++ source of a page table for `files` (sorted by name).
std::string table_source(const std::vector<PageFile>& files, const TableOptions& options);

// `bytes` as the body of a C++ array initialiser, 16 hexadecimal bytes a line.
std::string byte_list(std::span<const unsigned char> bytes);

// The CSP source form of a SHA-256 digest: "'sha256-" Base64 "'".
std::string csp_hash_source(const std::array<unsigned char, 32>& digest);

}  // namespace mirn::packer
