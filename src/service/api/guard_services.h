#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "async/semaphore.h"
#include "service/api/common/api_error.h"
#include "service/api/upload/chunk/admit_chunk.h"
#include "service/state/limits.h"
#include "service/state/session_record.h"

namespace mirn::api {

// The request permits of one service run: every request takes one of
// `all`, one of `authenticated` or `unauthenticated`, and one of its client
// address's semaphore, all tried, never awaited.
struct RequestLimitSet {
  std::shared_ptr<async::Semaphore> all;
  std::shared_ptr<async::Semaphore> authenticated;
  std::shared_ptr<async::Semaphore> unauthenticated;
  service::AddressPermitMap* by_address = nullptr;
};

// What the request guard reads of the running service. The guard itself
// decides the order of the checks and every refusal but those of the
// upload registry.
class GuardServices {
 public:
  virtual ~GuardServices() = default;

  virtual boost::asio::ip::address_v4 service_address() const = 0;
  virtual boost::asio::ip::address_v4 service_mask() const = 0;
  virtual std::uint16_t service_port() const = 0;
  virtual RequestLimitSet request_limits() = 0;

  // Whether `token` names a live session of `client`. Neither refreshes nor
  // removes the session.
  virtual boost::asio::awaitable<bool> session_authenticates(std::string token, boost::asio::ip::address client) = 0;

  // The session lookup of a request: refreshes a valid session, ends an
  // expired one.
  virtual boost::asio::awaitable<std::optional<service::SessionRecord>> lookup_session(
      std::string token, boost::asio::ip::address client) = 0;

  // The registry part of the chunk admission: the upload exists, is not
  // removed, belongs to `session_id`, is not being finalized, and both chunk
  // permits are free. Refuses with UPLOAD_NOT_FOUND, UPLOAD_OWNER_MISMATCH,
  // UPLOAD_FINALIZING or UPLOAD_CHUNK_BUSY.
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<AdmittedUpload, ApiError>> admit_upload_chunk(
      std::string upload_id, std::string session_id) = 0;
};

}  // namespace mirn::api
