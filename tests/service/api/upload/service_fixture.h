#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "common/clock.h"
#include "common/ids.h"
#include "platform/fs_temp_folder.h"
#include "service/api/common/error_catalogue.h"
#include "service/api/upload/upload_context.h"
#include "service/state/inbox_usage.h"
#include "service/state/service_state.h"
#include "support/loopback_adapter.h"
#include "support/recording_observer.h"
#include "support/test_runtime.h"

namespace mirn::testing {

// A running service's state over a real inbox in a temporary folder, with
// a test clock, a blocking pool, and sessions put straight into its store.
class UploadServiceFixture {
 public:
  explicit UploadServiceFixture(std::optional<std::uint64_t> max_upload_bytes = std::nullopt) {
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

  ~UploadServiceFixture() {
    runtime.finish();
    pool.join();
  }

  // Runs `make()`'s coroutine to its end on the runtime's threads; tasks it
  // spawned may run on.
  template <class Make>
  auto run(Make make) {
    return runtime.run(make());
  }

  service::SessionRecord add_session(const std::string& address = "127.0.0.2") {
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

  std::string partial_path(const std::string& upload_id) const { return inbox_path + "/.mirn/" + upload_id + ".part"; }

  service::InboxUsage usage() { return service::inbox_usage_snapshot(*service); }

  TestRuntime runtime{2};
  TempFolder temp;
  std::string inbox_path;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  boost::asio::thread_pool pool{2};
  std::shared_ptr<service::ServiceState> service;
  api::UploadContext context;
  std::atomic<std::uint64_t> free_bytes{std::uint64_t{1} << 40};
};

}  // namespace mirn::testing
