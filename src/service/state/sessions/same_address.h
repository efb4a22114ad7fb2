#pragma once

#include <boost/asio/ip/address.hpp>

namespace mirn::service {

// Equal family and equal bytes (4 for IPv4, 16 for IPv6). Unlike the
// library's comparison, an IPv6 scope id plays no part; an IPv4 address never
// equals an IPv6 one, IPv4-mapped or not.
inline bool same_address(const boost::asio::ip::address& a, const boost::asio::ip::address& b) noexcept {
  if (a.is_v4() != b.is_v4()) return false;
  if (a.is_v4()) return a.to_v4().to_bytes() == b.to_v4().to_bytes();
  return a.to_v6().to_bytes() == b.to_v6().to_bytes();
}

}  // namespace mirn::service
