#pragma once

// The real transfer service on 127.0.0.1 with a real inbox in a temporary
// folder: the listener, the run loop, the guard and the phone router as the
// desktop's start builds them, and phones that log in to it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "platform/fs/temp_folder.h"
#include "service/api/router_options.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/recording_observer.h"

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace mirn::api {
class GuardServices;
}  // namespace mirn::api

namespace mirn::service {
struct ServiceState;
}  // namespace mirn::service

namespace mirn::testing {

class TestRuntime;

// A logged-in phone: its address, cookie and CSRF token.
struct Phone {
  std::string source;
  std::string cookie;
  std::string csrf;
};

// What a test may change of the live service.
struct LiveServiceSetup {
  std::optional<std::uint64_t> max_upload_bytes;
  // Offers the folder "share" (created empty beside the inbox) for download.
  bool download_share = false;
  api::RouterOptions router;
  // Wraps the guard's view of the service, for tests that watch it.
  std::function<std::shared_ptr<api::GuardServices>(std::shared_ptr<api::GuardServices>)> wrap_guard;
  // An existing folder to take as the inbox (a mounted drive); by default
  // a new folder in the service's temporary folder.
  std::string inbox;
};

class LiveUploadService {
 public:
  explicit LiveUploadService(std::optional<std::uint64_t> max_upload_bytes = std::nullopt);
  explicit LiveUploadService(LiveServiceSetup setup);
  LiveUploadService(const LiveUploadService&) = delete;
  LiveUploadService& operator=(const LiveUploadService&) = delete;
  ~LiveUploadService();

  std::string authority() const;

  // A request as the phone page sends it; `body` travels with its length.
  std::string request_text(std::string_view method, std::string_view target, const Phone* phone,
                           std::string_view body = {}, std::string extra = {}) const;

  // One request on the address's kept-alive connection, opened anew when
  // the server closed the previous one.
  Response exchange(const std::string& source, const std::string& raw, ReplyTo reply_to = ReplyTo::other);

  Phone log_in(const std::string& source = "127.0.0.2");

  Response create(const Phone& phone, std::string_view json);
  // Creates an upload and gives its id.
  std::string create_id(const Phone& phone, std::string_view name, std::uint64_t size);
  std::string chunk_text(const Phone& phone, const std::string& id, std::string_view offset, std::string_view body);
  Response chunk(const Phone& phone, const std::string& id, std::uint64_t offset, std::string_view body);
  Response complete(const Phone& phone, const std::string& id);
  Response cancel(const Phone& phone, const std::string& id);
  Response status(const Phone& phone, const std::string& raw_id, bool head = false);

  std::string partial_path(const std::string& id) const;

  // The threads the service runs on, and the blocking pool of its handlers.
  TestRuntime& runtime();
  boost::asio::thread_pool& pool();
  // Stops the service as the desktop does; the end of the test stops it
  // again.
  void request_shutdown();
  // Whether the service's task ended within `bound`.
  bool ended_within(std::chrono::milliseconds bound);

  TempFolder temp;
  std::string inbox_path;
  std::string share_path;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();

 private:
  // The threads, the pool, the service's task and the phones' connections;
  // declared before `state`, so the state is let go before they are destroyed.
  struct Running;
  std::unique_ptr<Running> running_;

 public:
  std::uint16_t port = 0;
  std::shared_ptr<service::ServiceState> state;
};

}  // namespace mirn::testing
