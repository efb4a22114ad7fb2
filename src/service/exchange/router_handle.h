#pragma once

// The router as the run loop and the start pass it on, without the HTTP
// types of http_exchange.h that only its callers and its routes need.

#include <memory>

namespace mirn::service {

class Router;

using RouterHandle = std::shared_ptr<Router>;

}  // namespace mirn::service
