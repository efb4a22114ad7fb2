#include "service/api/common/client_address.h"

#include "service/api/common/error_catalogue.h"

namespace mirn::api {

std::string service_authority(const boost::asio::ip::address_v4& address, std::uint16_t port) {
  return address.to_string() + ":" + std::to_string(port);
}

bool in_same_subnet(const boost::asio::ip::address_v4& client, const boost::asio::ip::address_v4& service,
                    const boost::asio::ip::address_v4& mask) noexcept {
  return ((client.to_uint() ^ service.to_uint()) & mask.to_uint()) == 0;
}

std::expected<boost::asio::ip::address_v4, ApiError> check_client_address(
    const std::optional<boost::asio::ip::address>& peer, const boost::asio::ip::address_v4& service,
    const boost::asio::ip::address_v4& mask) {
  if (!peer) return std::unexpected(ApiError{errors::client_unknown});
  if (!peer->is_v4()) return std::unexpected(ApiError{errors::ipv4_required});
  auto client = peer->to_v4();
  if (!in_same_subnet(client, service, mask)) return std::unexpected(ApiError{errors::outside_subnet});
  return client;
}

}  // namespace mirn::api
