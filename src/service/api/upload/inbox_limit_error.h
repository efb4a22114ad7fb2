#pragma once

#include "service/api/common/api_error.h"
#include "service/state/inbox_usage.h"

namespace mirn::api {

// The phone's answer when the inbox cannot take another file or chunk.
ApiError inbox_limit_error(service::InboxLimit limit);

}  // namespace mirn::api
