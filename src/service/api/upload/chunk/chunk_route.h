#pragma once

// The chunk's handler: the first step of its way after the guard admitted
// it (admit_chunk.h). It judges the chunk in the order of the upload
// checks (check_chunk.h), then either hands the body to the writing
// (write_chunk.h) or reads it to its end and drops it (read_body.h), and
// answers the new offset or the refusal.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/api/upload/chunk/admit_chunk.h"
#include "service/api/upload/upload_routes.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

// PATCH /api/v1/uploads/{id}, admitted by the guard, which hands over the
// session, the upload record and the permit it found.
boost::asio::awaitable<service::Reply> upload_chunk_route(const UploadRoutes& routes,
                                                          const service::IncomingRequest& request,
                                                          std::string_view raw_id, ChunkAdmission admission,
                                                          std::uint64_t body_limit);

}  // namespace mirn::api
