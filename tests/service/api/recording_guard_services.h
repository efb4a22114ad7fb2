/*
 * Answers the guard's questions from a map of sessions keyed by token and from public fields that
 * a test may change. Both session queries go through one lookup, so they agree on which token is
 * valid from which address. Chunk admission records the upload id and can tie up semaphore units,
 * but it never refuses.
 */
#pragma once

// Guard services over plain in-memory sessions, for tests of the router and
// the guard that need no running service.

#include <map>
#include <mutex>
#include <string>

#include "service/api/guard_services.h"

namespace mirn::api::testing {

class MemoryGuardServices final : public GuardServices {
 public:
  struct Session {
    std::string id;
    std::string csrf;
    boost::asio::ip::address address;
  };

  boost::asio::ip::address_v4 service_address() const override { return address; }
  boost::asio::ip::address_v4 service_mask() const override { return mask; }
  std::uint16_t service_port() const override { return port; }

  // The address map is passed by pointer, so this object must outlive the returned set.
  RequestLimitSet request_limits() override { return {all, authenticated, unauthenticated, &by_address}; }

  boost::asio::awaitable<bool> session_authenticates(std::string token, boost::asio::ip::address client) override {
    co_return find(token, client).has_value();
  }

  boost::asio::awaitable<std::optional<service::SessionRecord>> lookup_session(
      std::string token, boost::asio::ip::address client) override {
    auto session = find(token, client);
    if (!session) co_return std::nullopt;
    // Fields not set here keep their defaults; the token is the one presented, which is also the
    // map key.
    service::SessionRecord record;
    record.id = session->id;
    record.token = token;
    record.csrf_token = session->csrf;
    record.client_address = session->address;
    co_return record;
  }

  // Admits every upload; no record stands behind it.
  [[nodiscard]] boost::asio::awaitable<std::expected<AdmittedUpload, ApiError>> admit_upload_chunk(
      std::string upload_id, std::string) override {
    // Held until the coroutine returns; with no co_await in the body, it is never held across a
    // suspension.
    std::lock_guard lock(mutex_);
    admitted_ids.push_back(upload_id);
    if (!chunk_writes || !chunk_gate) co_return AdmittedUpload{};
    auto write = chunk_writes->try_acquire();
    auto gate = chunk_gate->try_acquire();
    // An exhausted semaphore still admits the chunk, just without a permit.
    if (!write || !gate) co_return AdmittedUpload{};
    service::ChunkPermitPair pair{std::move(*write), std::move(*gate)};
    co_return AdmittedUpload{.record = nullptr,
                             .permit = std::make_shared<const service::ChunkPermitPair>(std::move(pair))};
  }

  void add_session(std::string token, Session session) {
    std::lock_guard lock(mutex_);
    // Adding a token a second time replaces its earlier session.
    sessions_[std::move(token)] = std::move(session);
  }

  boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4("127.0.0.1");
  boost::asio::ip::address_v4 mask = boost::asio::ip::make_address_v4("255.0.0.0");
  std::uint16_t port = 0;
  std::shared_ptr<async::Semaphore> all = async::Semaphore::create(service::limit_sizes::requests);
  std::shared_ptr<async::Semaphore> authenticated = async::Semaphore::create(service::limit_sizes::session_requests);
  std::shared_ptr<async::Semaphore> unauthenticated =
      async::Semaphore::create(service::limit_sizes::anonymous_requests);
  service::AddressPermitMap by_address{service::limit_sizes::requests_per_address};
  // One entry per admitted chunk in order of admission, so an upload sent in two chunks appears
  // twice.
  std::vector<std::string> admitted_ids;
  // When both are set, an admitted chunk holds a unit of each, as the
  // service's chunk permit pair does; otherwise it holds nothing.
  std::shared_ptr<async::Semaphore> chunk_writes;
  std::shared_ptr<async::Semaphore> chunk_gate;

 private:
  std::optional<Session> find(const std::string& token, const boost::asio::ip::address& client) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second.address != client) return std::nullopt;
    return it->second;
  }

  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

}  // namespace mirn::api::testing
