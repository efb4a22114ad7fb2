#pragma once

#include <string_view>

namespace mirn::assets {

// The Content-Type of an embedded page file by its extension (any case);
// "application/octet-stream" for anything unknown.
std::string_view page_content_type(std::string_view name) noexcept;

}  // namespace mirn::assets
