#pragma once

#include <expected>

namespace mirn::shares {

// Why a phone's file name cannot be stored in the inbox. The phone API
// answers each with a sentence of its own.
enum class UploadNameError {
  inbox_path_too_long,  // the inbox's path leaves no room for a final name
  invalid_name,         // nothing usable is left of the name
  name_too_long,        // the cut to the budget leaves nothing
  not_held_by_drive,    // the inbox's drive holds no form of the name
};

template <typename T>
using UploadNameResult = std::expected<T, UploadNameError>;

}  // namespace mirn::shares
