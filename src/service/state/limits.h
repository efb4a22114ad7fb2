#pragma once

// The counting limits of one service run. Requests only try them, a
// refused permit becoming an error reply at once, except the upload work
// permits, for which upload disk work waits a bounded time
// (wait_for_upload_io_permits). Per-client and per-session limits live in
// permit maps that never keep a semaphore alive.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "async/permit_map.h"
#include "async/semaphore.h"
#include "service/state/address_key.h"

namespace mirn::service {

struct ServiceState;

using AddressPermitMap = async::PermitMap<boost::asio::ip::address, AddressKeyHash, AddressKeyEqual>;
using SessionPermitMap = async::PermitMap<std::string>;

namespace limit_sizes {
inline constexpr std::size_t downloads = 12;
inline constexpr std::size_t path_checks = 4;
inline constexpr std::size_t path_checks_per_address = 2;
inline constexpr std::size_t directory_pages = 4;
inline constexpr std::size_t directory_pages_per_address = 2;
inline constexpr std::size_t directory_pages_per_session = 1;
inline constexpr std::size_t chunk_writes = 8;
inline constexpr std::size_t upload_io = 4;
inline constexpr std::size_t upload_io_per_address = 2;
inline constexpr std::size_t requests = 64;
inline constexpr std::size_t anonymous_requests = 16;
inline constexpr std::size_t session_requests = 48;
inline constexpr std::size_t requests_per_address = 8;
}  // namespace limit_sizes

struct ServiceLimits {
  std::shared_ptr<async::Semaphore> download_permits = async::Semaphore::create(limit_sizes::downloads);
  std::shared_ptr<async::Semaphore> path_check_permits = async::Semaphore::create(limit_sizes::path_checks);
  AddressPermitMap path_check_permits_by_address{limit_sizes::path_checks_per_address};
  std::shared_ptr<async::Semaphore> directory_page_permits = async::Semaphore::create(limit_sizes::directory_pages);
  AddressPermitMap directory_page_permits_by_address{limit_sizes::directory_pages_per_address};
  SessionPermitMap directory_page_permits_by_session{limit_sizes::directory_pages_per_session};
  std::shared_ptr<async::Semaphore> chunk_write_permits = async::Semaphore::create(limit_sizes::chunk_writes);
  std::shared_ptr<async::Semaphore> upload_io_permits = async::Semaphore::create(limit_sizes::upload_io);
  AddressPermitMap upload_io_permits_by_address{limit_sizes::upload_io_per_address};
  std::shared_ptr<async::Semaphore> request_permits = async::Semaphore::create(limit_sizes::requests);
  std::shared_ptr<async::Semaphore> anonymous_request_permits =
      async::Semaphore::create(limit_sizes::anonymous_requests);
  std::shared_ptr<async::Semaphore> session_request_permits = async::Semaphore::create(limit_sizes::session_requests);
  AddressPermitMap request_permits_by_address{limit_sizes::requests_per_address};
};

// Held while one folder page is prepared: service-wide, per address, per session.
struct DirectoryPagePermits {
  async::Permit page;
  async::Permit address;
  async::Permit session;
};

// Held while one blocking upload job runs: service-wide, per address.
struct UploadIoPermits {
  async::Permit io;
  async::Permit address;
};

boost::asio::awaitable<std::optional<DirectoryPagePermits>> acquire_cursor_permits(
    ServiceState& service, boost::asio::ip::address client_address, std::string session_id);

boost::asio::awaitable<std::optional<UploadIoPermits>> acquire_upload_io_permits(
    ServiceState& service, boost::asio::ip::address client_address);

// For disk work that must not be refused just because other uploads' disk
// work holds the permits for a moment (a piece of a chunk that is already
// arriving, an upload's creation or completion): waits for a permit of the
// client's address, then for a service-wide one, at most `bound` when one
// is given. Waiters are served in turn. None when the bound passed first or
// the limits were closed.
boost::asio::awaitable<std::optional<UploadIoPermits>> wait_for_upload_io_permits(
    ServiceState& service, boost::asio::ip::address client_address,
    std::optional<std::chrono::steady_clock::duration> bound);

}  // namespace mirn::service
