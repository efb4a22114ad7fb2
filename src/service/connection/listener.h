#pragma once

#include <cstdint>
#include <expected>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "network/network_adapter.h"

namespace mirn::service {

// The service's TCP listener on exactly one IPv4 address, never the wildcard.
// SO_REUSEADDR is set: on Linux it only lets the bind succeed while closed
// connections of the port wait out TIME_WAIT, so a stop and an immediate
// start work after phone traffic; a second live listener on the same
// address and port is still refused. Port 0 picks a free one.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_listener(
    const boost::asio::any_io_executor& executor, network::Ipv4 address, std::uint16_t port);

}  // namespace mirn::service
