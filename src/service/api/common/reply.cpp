/*
 * Builds replies from an error, a JSON text or a bare status, so that handlers need not fill in
 * the message themselves.
 */
#include "service/api/common/reply.h"

#include <boost/beast/http/field.hpp>

#include "service/api/common/api_error_response.h"

namespace mirn::api {

service::Reply error_reply(ApiError error) { return service::Reply{api_error_response(std::move(error)), nullptr}; }

service::Reply json_reply(boost::beast::http::status status, std::string body) {
  service::Reply reply;
  reply.message.result(status);
  reply.message.set(boost::beast::http::field::content_type, "application/json");
  reply.message.body() = std::move(body);
  return reply;
}

// Sets neither a content type nor a body.
service::Reply empty_reply(boost::beast::http::status status) {
  service::Reply reply;
  reply.message.result(status);
  return reply;
}

}  // namespace mirn::api
