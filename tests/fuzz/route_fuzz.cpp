// Route matching on the request target: the path is the target up to its
// query, a matched upload id is one non-empty segment standing in the path,
// every known path offers at least one method, a chosen route's method is
// among the path's allowed ones, and a request's one match agrees with the
// path and method matches it is made of (a chunk is a PATCH, the chunk
// route is always a chunk).

#include <string>

#include <boost/beast/http/verb.hpp>

#include "fuzz/fuzz_check.h"
#include "service/api/common/route_table.h"

using mirn::fuzz::check;
namespace http = boost::beast::http;

MIRN_FUZZ_TARGET {
  const std::string_view target = mirn::fuzz::as_text(data, size);
  const std::string_view path = mirn::api::request_path(target);
  check(path == "/" || target.starts_with(path), "the path is the start of the target");
  const auto match = mirn::api::match_route_path(path);
  for (const auto verb : {http::verb::get, http::verb::head, http::verb::post, http::verb::patch, http::verb::put,
                          http::verb::delete_, http::verb::options}) {
    const auto route = mirn::api::match_request(verb, target);
    check(route.match.has_value() == match.has_value(), "a request matches the path its target names");
    if (route.match) check(route.match->upload_id == match->upload_id, "a request carries its path's id");
    check(!route.choice || route.match, "only a known path has a route");
    check(!route.chunk || verb == http::verb::patch, "only a PATCH is a chunk");
    check(!route.goes_to(mirn::api::Route::upload_chunk) || route.chunk, "the chunk route is admitted as a chunk");
    check(route.time_limited || !route.chunk, "a chunk runs under the time limit");
  }
  if (!match) return 0;
  check(path.starts_with("/api/v1/"), "every known path is below /api/v1/");
  const bool has_id =
      match->path == mirn::api::RoutePath::upload || match->path == mirn::api::RoutePath::upload_complete;
  check(has_id != match->upload_id.empty(), "only the upload paths carry an id, never an empty one");
  check(match->upload_id.find('/') == std::string_view::npos, "an id is one segment");
  if (has_id) {
    check(match->upload_id.data() == path.data() + std::string_view{"/api/v1/uploads/"}.size(),
          "the id stands right after the prefix");
  }

  const std::string_view allowed = mirn::api::allowed_methods(match->path);
  check(!allowed.empty(), "a known path offers a method");
  bool any = false;
  for (int v = 0; v <= static_cast<int>(http::verb::unlink); ++v) {
    const auto verb = static_cast<http::verb>(v);
    const auto choice = mirn::api::choose_route(match->path, verb);
    if (!choice) continue;
    any = true;
    check(("," + std::string{allowed} + ",").find("," + std::string{http::to_string(verb)} + ",") != std::string::npos,
          "a chosen method is in the allow list");
    check(!choice->head_from_get || verb == http::verb::head, "only HEAD is served by the GET handler");
    check(mirn::api::body_limit(choice->route) > 0, "every route reads some body");
  }
  check(any, "a known path has a route");
  return 0;
}
