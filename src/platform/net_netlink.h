#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace mirn::platform {

// One rtnetlink request and its complete answer: every message up to the
// end of a dump or the single reply, concatenated. The error is an errno
// value (a netlink error message gives its own code).
std::expected<std::vector<std::byte>, int> netlink_round_trip(std::span<const std::byte> request);

}  // namespace mirn::platform
