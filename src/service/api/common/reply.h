#pragma once

#include <string>

#include <boost/beast/http/status.hpp>

#include "service/api/common/api_error.h"
#include "service/exchange/http_exchange.h"

// Small makers of the replies that handlers give back to the router.
namespace mirn::api {

service::Reply error_reply(ApiError error);
service::Reply json_reply(boost::beast::http::status status, std::string body);
service::Reply empty_reply(boost::beast::http::status status);

}  // namespace mirn::api
