/*
 * Maps a request's method and target to a route, and gives the allowed methods and body limit that
 * go with it. match_request cuts off the query, matches the path, then picks a route for the
 * method, so an unknown path and a known path with a wrong method stay distinguishable. The upload
 * id is a view into the target, so the target text must outlive the result.
 */
#include "service/api/common/route_table.h"

namespace mirn::api {
namespace {

namespace http = boost::beast::http;

// Ends in a slash, so "/api/v1/uploads" itself is left to the fixed paths, and the bare prefix
// yields an empty id, which matches nothing.
constexpr std::string_view kUploadsPrefix = "/api/v1/uploads/";
constexpr std::string_view kCompleteSuffix = "/complete";

struct FixedPath {
  std::string_view text;
  RoutePath path;
};

constexpr FixedPath kFixedPaths[] = {
    {"/api/v1/auth", RoutePath::auth},         {"/api/v1/session", RoutePath::session},
    {"/api/v1/logout", RoutePath::logout},     {"/api/v1/downloads", RoutePath::downloads},
    {"/api/v1/download", RoutePath::download}, {"/api/v1/uploads", RoutePath::uploads},
};

// Names every route, so that -Werror=switch stops a route added without a
// place in the handler table that kRouteCount sizes.
constexpr bool names_a_route(Route route) noexcept {
  switch (route) {
    case Route::login:
    case Route::get_session:
    case Route::logout:
    case Route::list_downloads:
    case Route::download_file:
    case Route::head_download:
    case Route::create_upload:
    case Route::get_upload_status:
    case Route::upload_chunk:
    case Route::cancel_upload:
    case Route::complete_upload:
      return true;
  }
  // A number beyond the last enumerator falls out of the switch and ends up here, which is what
  // stops count_routes.
  return false;
}

// Relies on the enumerators having consecutive values from 0: with complete_upload at 10, the
// count stops at 11.
constexpr std::size_t count_routes() noexcept {
  std::size_t count = 0;
  while (names_a_route(static_cast<Route>(count))) ++count;
  return count;
}
static_assert(count_routes() == kRouteCount, "kRouteCount counts every Route");

bool is_segment(std::string_view text) noexcept { return !text.empty() && text.find('/') == std::string_view::npos; }

}  // namespace

std::optional<PathMatch> match_route_path(std::string_view path) noexcept {
  for (const auto& fixed : kFixedPaths) {
    if (path == fixed.text) return PathMatch{fixed.path, {}};
  }
  if (!path.starts_with(kUploadsPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kUploadsPrefix.size());
  // A rest without a slash is an id whatever it says: "/api/v1/uploads/complete" is the upload
  // with the id "complete".
  if (is_segment(rest)) return PathMatch{RoutePath::upload, rest};
  if (rest.ends_with(kCompleteSuffix)) {
    std::string_view id = rest.substr(0, rest.size() - kCompleteSuffix.size());
    // Checks what the suffix leaves: "a/complete" gives the id "a", while "/complete" leaves
    // nothing and "a/b/complete" leaves a slash, so neither matches.
    if (is_segment(id)) return PathMatch{RoutePath::upload_complete, id};
  }
  return std::nullopt;
}

std::optional<RouteChoice> choose_route(RoutePath path, http::verb method) noexcept {
  const bool get = method == http::verb::get;
  const bool head = method == http::verb::head;
  const bool post = method == http::verb::post;
  switch (path) {
    case RoutePath::auth:
      if (post) return RouteChoice{Route::login};
      break;
    case RoutePath::session:
      if (get || head) return RouteChoice{Route::get_session, head};
      break;
    case RoutePath::logout:
      if (post) return RouteChoice{Route::logout};
      break;
    case RoutePath::downloads:
      if (get || head) return RouteChoice{Route::list_downloads, head};
      break;
    case RoutePath::download:
      // HEAD has a route of its own here, so head_from_get stays false, unlike for the session and
      // the listing.
      if (get) return RouteChoice{Route::download_file};
      if (head) return RouteChoice{Route::head_download};
      break;
    case RoutePath::uploads:
      if (post) return RouteChoice{Route::create_upload};
      break;
    case RoutePath::upload:
      if (get || head) return RouteChoice{Route::get_upload_status, head};
      if (method == http::verb::patch) return RouteChoice{Route::upload_chunk};
      if (method == http::verb::delete_) return RouteChoice{Route::cancel_upload};
      break;
    case RoutePath::upload_complete:
      if (post) return RouteChoice{Route::complete_upload};
      break;
  }
  return std::nullopt;
}

// Must be kept in step with choose_route by hand: a method added there but not here would be
// missing from the "allow" value.
std::string_view allowed_methods(RoutePath path) noexcept {
  switch (path) {
    case RoutePath::session:
    case RoutePath::downloads:
    case RoutePath::download:
      return "GET,HEAD";
    case RoutePath::upload:
      return "GET,HEAD,PATCH,DELETE";
    case RoutePath::auth:
    case RoutePath::logout:
    case RoutePath::uploads:
    case RoutePath::upload_complete:
      break;
  }
  return "POST";
}

std::uint64_t body_limit(Route route) noexcept {
  switch (route) {
    case Route::login:
      return kLoginBodyLimit;
    case Route::create_upload:
      return kUploadCreationBodyLimit;
    case Route::get_session:
    case Route::logout:
    case Route::list_downloads:
    case Route::download_file:
    case Route::head_download:
    case Route::get_upload_status:
    case Route::upload_chunk:
    case Route::cancel_upload:
    case Route::complete_upload:
      break;
  }
  // Chunks get the default too, which is defined as the chunk body limit.
  return kDefaultBodyLimit;
}

std::string_view request_path(std::string_view target) noexcept {
  // Without a "?" find gives npos and substr keeps the whole target; "?a=1" leaves an empty path,
  // which becomes "/".
  std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? std::string_view{"/"} : path;
}

RequestRoute match_request(http::verb method, std::string_view target) noexcept {
  const std::string_view path = request_path(target);
  RequestRoute route;
  route.match = match_route_path(path);
  if (route.match) route.choice = choose_route(route.match->path, method);
  const bool under_uploads = path.starts_with(kUploadsPrefix);
  // Goes by the prefix and not by the match: a PATCH to "/api/v1/uploads/a/b" matches no path and
  // still sets chunk.
  route.chunk = method == http::verb::patch && under_uploads;
  route.time_limited = !(method == http::verb::post && under_uploads && path.ends_with(kCompleteSuffix));
  return route;
}

}  // namespace mirn::api
