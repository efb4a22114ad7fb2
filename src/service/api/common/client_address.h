#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "service/api/common/api_error.h"

namespace mirn::api {

// "address:port" in dotted decimal without leading zeros, the text that the
// Host header and the Origin must carry.
std::string service_authority(const boost::asio::ip::address_v4& address, std::uint16_t port);

// (client XOR service) AND mask is zero over the 32 bits.
bool in_same_subnet(const boost::asio::ip::address_v4& client, const boost::asio::ip::address_v4& service,
                    const boost::asio::ip::address_v4& mask) noexcept;

// The guard's first two checks: a known peer address (CLIENT_UNKNOWN), an
// IPv4 one, IPv4-mapped IPv6 included in the refusal (IPV4_REQUIRED), inside
// the service subnet (OUTSIDE_SUBNET). Gives the client's IPv4 address.
[[nodiscard]] std::expected<boost::asio::ip::address_v4, ApiError> check_client_address(
    const std::optional<boost::asio::ip::address>& peer, const boost::asio::ip::address_v4& service,
    const boost::asio::ip::address_v4& mask);

}  // namespace mirn::api
