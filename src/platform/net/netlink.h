#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace mirn::platform {

// One rtnetlink request and its complete answer: every message up to the
// end of a dump or the single reply, concatenated. The error is an errno
// value (a netlink error message gives its own code). With `answer_within`,
// a whole answer that takes longer gives ETIMEDOUT.
[[nodiscard]] std::expected<std::vector<std::byte>, int> netlink_round_trip(
    std::span<const std::byte> request, std::optional<std::chrono::milliseconds> answer_within = std::nullopt);

}  // namespace mirn::platform
