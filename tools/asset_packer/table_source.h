#pragma once

#include <string>
#include <vector>

#include "page_file.h"

namespace mirn::packer {

// The C++ source of the phone-page table for `files` (sorted by name).
std::string table_source(const std::vector<PageFile>& files);

}  // namespace mirn::packer
