#include "service/api/upload/service_fixture.h"

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "common/ids.h"
#include "service/api/common/error_catalogue.h"
#include "service/state/inbox_usage_testing.h"
#include "support/loopback_adapter.h"

namespace mirn::testing {

UploadServiceFixture::UploadServiceFixture(std::optional<std::uint64_t> max_upload_bytes) {
  inbox_path = temp.make_folder("inbox");
  service::ServiceStartRequest request;
  request.settings.upload_share = {.enabled = true, .path = inbox_path};
  request.settings.max_upload_bytes = max_upload_bytes;
  request.observer = observer;
  request.clock = clock;
  request.adapter = loopback_adapter();
  request.upload_inbox = inbox_path;
  auto created = service::create_service_state(std::move(request));
  if (!created) ADD_FAILURE() << created.error();
  service = std::move(*created);
  context = api::UploadContext{
      .service = service,
      .blocking_pool = pool.get_executor(),
      .session_still_valid = [service = service](const service::SessionRecord& session)
          -> boost::asio::awaitable<std::expected<void, api::ApiError>> {
        auto guard = co_await service->sessions.lock();
        auto it = guard->find(session.token);
        if (it == guard->end() || it->second.id != session.id) {
          co_return std::unexpected(api::ApiError(api::errors::session_invalid));
        }
        co_return std::expected<void, api::ApiError>{};
      },
      .free_space = [this](std::string_view) -> std::expected<std::uint64_t, std::error_code> {
        return free_bytes.load();
      },
  };
}

UploadServiceFixture::~UploadServiceFixture() {
  runtime.finish();
  pool.join();
}

service::SessionRecord UploadServiceFixture::add_session(const std::string& address) {
  service::SessionRecord session;
  session.id = new_uuid_v4();
  session.token = random_token(32);
  session.csrf_token = random_token(24);
  session.created_instant = clock->monotonic_now();
  session.last_activity_instant = session.created_instant;
  session.client_address = boost::asio::ip::make_address(address);
  run([&]() -> boost::asio::awaitable<void> {
    auto guard = co_await service->sessions.lock();
    guard->insert_or_assign(session.token, session);
  });
  return session;
}

std::string UploadServiceFixture::partial_path(const std::string& upload_id) const {
  return inbox_path + "/.mirn/" + upload_id + ".part";
}

service::InboxUsage UploadServiceFixture::usage() { return service::testing::inbox_usage_snapshot(*service); }

}  // namespace mirn::testing
