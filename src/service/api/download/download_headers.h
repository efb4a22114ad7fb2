#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "service/api/download/byte_range.h"

namespace mirn::api {

// "attachment; filename*=UTF-8''" and the name with every byte but ASCII
// letters and digits written as "%XX" (upper-case hex): visible ASCII only.
std::string content_disposition_for(std::string_view display_name);

// Sets the reply headers of a download (GET or HEAD), replacing earlier
// values of the same names: Content-Type, Accept-Ranges, Content-Length,
// Content-Disposition and, for a partial reply, Content-Range.
void download_headers(boost::beast::http::fields& headers, std::string_view display_name, std::uint64_t size,
                      const ByteRange& range);

}  // namespace mirn::api
