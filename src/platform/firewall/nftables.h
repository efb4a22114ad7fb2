#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/firewall/rule_collection.h"

namespace mirn::platform {

// Whether nft is installed where we look for it (PATH is not searched).
bool nft_installed();

// The first IPv4 input base chain of an `nft -j list ruleset` listing that
// can drop or reject: its policy drops, or one of its rules, or a rule of
// a chain it jumps to, ends in drop or reject. The rules' conditions are not
// judged, so a chain that only drops some senders still counts. Its name is
// "<family> <table> <chain>"; none when nothing drops.
[[nodiscard]] std::expected<std::optional<std::string>, FirewallStatusCode> dropping_input_chain(
    std::string_view listing);

// The same for the kernel's ruleset. Needs administrator rights; without
// nft the ruleset cannot be judged, which is an error. An nft that takes
// longer than `time_limit` is ended, here and below.
[[nodiscard]] std::expected<std::optional<std::string>, FirewallStatusCode> kernel_dropping_input_chain(
    std::chrono::milliseconds time_limit);

// Removes the table `inet mirn` that earlier versions kept. Without nft
// there is no such table.
[[nodiscard]] std::expected<void, FirewallStatusCode> remove_own_nftables_table(std::chrono::milliseconds time_limit);

}  // namespace mirn::platform
