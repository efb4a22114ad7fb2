#pragma once

#include <boost/asio/awaitable.hpp>

#include "service/api/common/session_routes.h"
#include "service/exchange/http_exchange.h"

namespace mirn::api {

using DownloadRoutes = SessionRoutes;

// GET /api/v1/download?path=...: the file or one byte span of it, streamed
// under a download lease and recorded in the transfer journal.
boost::asio::awaitable<service::Reply> download_file(const DownloadRoutes& routes,
                                                     const service::IncomingRequest& request);

// HEAD /api/v1/download?path=...: the status and headers GET would give,
// without a body, a download permit, a lease or a journal record.
boost::asio::awaitable<service::Reply> head_download(const DownloadRoutes& routes,
                                                     const service::IncomingRequest& request);

}  // namespace mirn::api
