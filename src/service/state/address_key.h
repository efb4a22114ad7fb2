#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace mirn::service {

// Client addresses as map keys: equal when family and all address bytes
// are equal (an IPv6 scope id plays no part).
struct AddressKeyEqual {
  bool operator()(const boost::asio::ip::address& a, const boost::asio::ip::address& b) const noexcept {
    if (a.is_v4() != b.is_v4()) return false;
    if (a.is_v4()) return a.to_v4().to_bytes() == b.to_v4().to_bytes();
    return a.to_v6().to_bytes() == b.to_v6().to_bytes();
  }
};

struct AddressKeyHash {
  std::size_t operator()(const boost::asio::ip::address& address) const noexcept {
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    const auto bytes = address.to_v6().to_bytes();
    return ~std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};

}  // namespace mirn::service
