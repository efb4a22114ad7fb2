#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "service/api/guard_services.h"
#include "service/state/service_state.h"

namespace mirn::api {

// The guard's view of a running service: its address, mask and port, its
// request permits, its session store and its upload registry.
class ServiceGuardServices final : public GuardServices {
 public:
  ServiceGuardServices(std::shared_ptr<service::ServiceState> state, boost::asio::any_io_executor blocking_pool);

  boost::asio::ip::address_v4 service_address() const override;
  boost::asio::ip::address_v4 service_mask() const override;
  std::uint16_t service_port() const override;
  RequestLimitSet request_limits() override;

  boost::asio::awaitable<bool> session_authenticates(std::string token, boost::asio::ip::address client) override;
  boost::asio::awaitable<std::optional<service::SessionRecord>> lookup_session(
      std::string token, boost::asio::ip::address client) override;
  [[nodiscard]] boost::asio::awaitable<std::expected<AdmittedUpload, ApiError>> admit_upload_chunk(
      std::string upload_id, std::string session_id) override;

 private:
  std::shared_ptr<service::ServiceState> state_;
  boost::asio::any_io_executor blocking_pool_;
};

}  // namespace mirn::api
