#pragma once

#include <cstdint>
#include <optional>
#include <ostream>  // boost/beast/http/verb.hpp needs it first
#include <string_view>

#include <boost/beast/http/verb.hpp>

#include "service/api/common/upload_limits.h"

// The phone API's routes: which paths are known, which methods each offers,
// and the body limit of each route. Paths match exactly as received: case
// matters, nothing is percent-decoded, there is no trailing-slash redirect.
namespace mirn::api {

enum class RoutePath {
  auth,             // /api/v1/auth
  session,          // /api/v1/session
  logout,           // /api/v1/logout
  downloads,        // /api/v1/downloads
  download,         // /api/v1/download
  uploads,          // /api/v1/uploads
  upload,           // /api/v1/uploads/{id}
  upload_complete,  // /api/v1/uploads/{id}/complete
};

enum class Route {
  login,
  get_session,
  logout,
  list_downloads,
  download_file,
  head_download,
  create_upload,
  get_upload_status,
  upload_chunk,
  cancel_upload,
  complete_upload,
};

inline constexpr std::size_t kRouteCount = 11;

struct PathMatch {
  RoutePath path;
  // The {id} segment, as it stands in the path; empty for paths without one.
  std::string_view upload_id;
};

// The known path that `path` names, or none (the phone-page fallback).
std::optional<PathMatch> match_route_path(std::string_view path) noexcept;

struct RouteChoice {
  Route route;
  // HEAD served by the GET handler: the reply keeps its head, loses its body.
  bool head_from_get = false;
};

// The route of `method` on a known path, or none (method not allowed).
std::optional<RouteChoice> choose_route(RoutePath path, boost::beast::http::verb method) noexcept;

// The "allow" value of a known path: its methods, comma-separated, GET
// always followed by HEAD.
std::string_view allowed_methods(RoutePath path) noexcept;

inline constexpr std::uint64_t kDefaultBodyLimit = upload_limits::chunk_body_limit;
inline constexpr std::uint64_t kLoginBodyLimit = 1'024;
inline constexpr std::uint64_t kUploadCreationBodyLimit = 32'768;

std::uint64_t body_limit(Route route) noexcept;

// The request path without its query; an empty path counts as "/".
std::string_view request_path(std::string_view target) noexcept;

// What one request is, matched once from its method and target: the guard
// reads it for the chunk admission and the time limit, the router for the
// handler, the 405 answer or the phone page.
struct RequestRoute {
  // The known path, or none (the phone page).
  std::optional<PathMatch> match;
  // The route of the method on that path, or none (405 on a known path).
  std::optional<RouteChoice> choice;
  // A PATCH under "/api/v1/uploads/": admitted as a chunk before its body
  // is read, also where no route takes the path (its id is then refused).
  bool chunk = false;
  // Under the handling time limit: every request but a POST under
  // "/api/v1/uploads/" that ends in "/complete".
  bool time_limited = true;

  bool goes_to(Route route) const noexcept { return choice && choice->route == route; }
};

RequestRoute match_request(boost::beast::http::verb method, std::string_view target) noexcept;

}  // namespace mirn::api
