#pragma once

#include <boost/asio/ip/address.hpp>

#include "service/state/address_key.h"

namespace mirn::service {

// Equal family and equal bytes (4 for IPv4, 16 for IPv6); an IPv4 address
// never equals an IPv6 one, IPv4-mapped or not, and a scope id plays no part.
inline bool same_address(const boost::asio::ip::address& a, const boost::asio::ip::address& b) noexcept {
  return AddressKeyEqual{}(a, b);
}

}  // namespace mirn::service
