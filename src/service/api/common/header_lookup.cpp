/*
 * Both overloads pass through one template that finds a header by enum or by text, matching names
 * without regard to case.
 */
#include "service/api/common/header_lookup.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

template <class Name>
std::optional<std::string_view> first_of(const http::fields& headers, Name name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  // The view points into `headers` and must not outlive it; a present but empty header gives an
  // empty view, not none.
  return std::string_view(it->value().data(), it->value().size());
}

}  // namespace

std::optional<std::string_view> first_header(const http::fields& headers, http::field name) {
  return first_of(headers, name);
}

std::optional<std::string_view> first_header(const http::fields& headers, std::string_view name) {
  return first_of(headers, boost::beast::string_view{name.data(), name.size()});
}

}  // namespace mirn::api
