#pragma once

#include <optional>
#include <string_view>

#include "service/state/stop_reason.h"

namespace mirn::app {

// The sentence the page shows as the service's error after it stopped by
// itself; none for an idle stop, which the page shows as a plain stop.
std::optional<std::string_view> stop_reason_sentence(service::StopReason reason);

}  // namespace mirn::app
