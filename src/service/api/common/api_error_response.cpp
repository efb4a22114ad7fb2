#include "service/api/common/api_error_response.h"

#include <nlohmann/json.hpp>

namespace mirn::api {

std::string api_error_body(const ApiError& error) {
  nlohmann::ordered_json body;
  body["code"] = error.code;
  body["message"] = error.message;
  // A message is German text of our own or a name check's sentence; should
  // it ever hold broken UTF-8, write replacement characters, never throw.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StringResponse api_error_response(ApiError error) {
  StringResponse response;
  response.result(error.status);
  response.set("content-type", "application/json");
  response.body() = api_error_body(error);
  return response;
}

}  // namespace mirn::api
