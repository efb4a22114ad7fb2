#pragma once

#include <cstdint>
#include <optional>

namespace mirn::platform {

// The source address the kernel would pick for traffic to `destination`
// (first octet most significant), asked through an RTM_GETROUTE query;
// nothing is sent. None when there is no route or it names no source.
std::optional<std::uint32_t> route_source_address(std::uint32_t destination);

}  // namespace mirn::platform
