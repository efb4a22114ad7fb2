#pragma once

#include <cstdint>
#include <expected>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "network/network_adapter.h"

namespace mirn::service {

// The service's TCP listener on one IPv4 address. Opened, bound and set
// listening step by step, so that SO_REUSEADDR stays off: a port that
// another socket holds is refused instead of shared. Port 0 picks a free one.
std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_listener(
    const boost::asio::any_io_executor& executor, network::Ipv4 address, std::uint16_t port);

}  // namespace mirn::service
