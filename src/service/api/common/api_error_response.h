#pragma once

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/api/common/api_error.h"

namespace mirn::api {

using StringResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The error body: compact JSON {"code":...,"message":...} in that order,
// non-ASCII text written as UTF-8.
std::string api_error_body(const ApiError& error);

// The error reply: the error's status unchanged, "content-type"
// "application/json" and the error body. It sets no other header: the
// security headers and the length are added on the way out like on every
// reply.
StringResponse api_error_response(ApiError error);

}  // namespace mirn::api
