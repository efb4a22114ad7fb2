#pragma once

// The real transfer service on 127.0.0.1 with a real inbox in a temporary
// folder: the listener, the run loop, the guard and the phone router as the
// desktop's start builds them, and phones that log in to it.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/oneshot.h"
#include "common/clock.h"
#include "platform/fs_temp_folder.h"
#include "service/api/build_router.h"
#include "service/api/service_guard_services.h"
#include "service/connection_limits.h"
#include "service/listener.h"
#include "service/run_service.h"
#include "service/state/service_state.h"
#include "service/state/sessions/release_all_transfers.h"
#include "support/http_client.h"
#include "support/loopback_adapter.h"
#include "support/recording_observer.h"
#include "support/test_runtime.h"

namespace mirn::testing {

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
};

class LiveUploadService {
 public:
  explicit LiveUploadService(std::optional<std::uint64_t> max_upload_bytes = std::nullopt)
      : LiveUploadService(LiveServiceSetup{
            .max_upload_bytes = max_upload_bytes, .download_share = false, .router = {}, .wrap_guard = {}}) {}

  explicit LiveUploadService(LiveServiceSetup setup) {
    const auto max_upload_bytes = setup.max_upload_bytes;
    inbox_path = temp.make_folder("inbox");
    if (setup.download_share) share_path = temp.make_folder("share");
    auto listener = service::open_listener(runtime.executor(), 0x7F000001, 0);
    if (!listener) throw std::runtime_error(listener.error().message());
    port = listener->local_endpoint().port();

    service::ServiceStartRequest request;
    request.settings.upload_share = {.enabled = true, .path = inbox_path};
    request.settings.max_upload_bytes = max_upload_bytes;
    request.settings.port = port;
    request.observer = observer;
    request.clock = clock;
    request.adapter = loopback_adapter();
    request.upload_inbox = inbox_path;
    if (setup.download_share) {
      request.settings.download_share = {.enabled = true, .path = share_path};
      request.download_root = share_path;
    }
    auto created = service::create_service_state(std::move(request));
    if (!created) throw std::runtime_error(std::string(service::service_state_error_text(created.error())));
    state = std::move(*created);

    auto [sender, receiver] = async::make_oneshot<service::ShutdownRequest>();
    shutdown.emplace(std::move(sender));
    service::ServiceRunOptions options;
    options.adapters = [] { return std::vector{loopback_adapter()}; };
    ended = boost::asio::co_spawn(
        runtime.io(),
        service::run_service(
            std::move(*listener), state,
            service::create_connection_limits(service::kTotalConnections, service::kConnectionsPerClientKey,
                                              service::kUnauthenticatedConnections),
            router_of(setup), std::move(receiver), pool.get_executor(), std::move(options)),
        boost::asio::use_future);
  }

  ~LiveUploadService() {
    connections.clear();
    shutdown->send(service::ShutdownRequest{});
    ended.wait();
    boost::asio::co_spawn(runtime.io(), service::release_all_transfers(*state, pool.get_executor()),
                          boost::asio::use_future)
        .wait();
    runtime.stop();
    pool.join();
  }

  service::RouterHandle router_of(const LiveServiceSetup& setup) {
    if (!setup.wrap_guard) return api::build_router(state, pool.get_executor(), setup.router);
    auto guard = setup.wrap_guard(std::make_shared<api::ServiceGuardServices>(state, pool.get_executor()));
    return api::make_phone_router(
        std::move(guard), api::service_route_handlers(state, pool.get_executor(), setup.router.chunk_body_floor),
        setup.router);
  }

  std::string authority() const { return "127.0.0.1:" + std::to_string(port); }

  // A request as the phone page sends it; `body` travels with its length.
  std::string request_text(std::string_view method, std::string_view target, const Phone* phone,
                           std::string_view body = {}, std::string extra = {}) const {
    std::string text = std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: " + authority() +
                       "\r\nOrigin: http://" + authority() + "\r\n";
    if (phone) text += "Cookie: mirn_session=" + phone->cookie + "\r\nx-mirn-csrf: " + phone->csrf + "\r\n";
    if (!body.empty() || method == "POST" || method == "PATCH") {
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += extra + "\r\n";
    text += body;
    return text;
  }

  // One request on the address's kept-alive connection, opened anew when
  // the server closed the previous one.
  Response exchange(const std::string& source, const std::string& raw, ReplyTo reply_to = ReplyTo::other) {
    auto& connection = connections[source];
    if (!connection) connection.emplace(port, source);
    connection->send(raw);
    auto response = connection->receive(reply_to);
    if (!response.keep_alive()) connection.reset();
    return response;
  }

  Phone log_in(const std::string& source = "127.0.0.2") {
    Phone phone{.source = source, .cookie = {}, .csrf = {}};
    const std::string body = R"({"code":")" + service::current_access_code(*state) + R"("})";
    auto login =
        exchange(source, request_text("POST", "/api/v1/auth", nullptr, body, "Content-Type: application/json\r\n"));
    EXPECT_EQ(login.result_int(), 204) << login.body();
    std::smatch token;
    const std::string cookie = header_of(login, "set-cookie");
    if (std::regex_search(cookie, token, std::regex{"mirn_session=([^;]+)"})) phone.cookie = token[1].str();
    auto session = exchange(source, request_text("GET", "/api/v1/session", &phone));
    EXPECT_EQ(session.result_int(), 200) << session.body();
    phone.csrf = nlohmann::json::parse(session.body())["csrfToken"].get<std::string>();
    return phone;
  }

  Response create(const Phone& phone, std::string_view json) {
    return exchange(phone.source,
                    request_text("POST", "/api/v1/uploads", &phone, json, "Content-Type: application/json\r\n"));
  }

  // Creates an upload and gives its id.
  std::string create_id(const Phone& phone, std::string_view name, std::uint64_t size) {
    const std::string json =
        R"({"name":")" + std::string{name} + R"(","size":)" + std::to_string(size) + R"(,"lastModified":1})";
    auto created = create(phone, json);
    EXPECT_EQ(created.result_int(), 200) << created.body();
    return nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
  }

  std::string chunk_text(const Phone& phone, const std::string& id, std::string_view offset, std::string_view body) {
    return request_text("PATCH", "/api/v1/uploads/" + id, &phone, body,
                        "upload-offset: " + std::string{offset} + "\r\n");
  }

  Response chunk(const Phone& phone, const std::string& id, std::uint64_t offset, std::string_view body) {
    return exchange(phone.source, chunk_text(phone, id, std::to_string(offset), body));
  }

  Response complete(const Phone& phone, const std::string& id) {
    return exchange(phone.source, request_text("POST", "/api/v1/uploads/" + id + "/complete", &phone));
  }

  Response cancel(const Phone& phone, const std::string& id) {
    return exchange(phone.source, request_text("DELETE", "/api/v1/uploads/" + id, &phone));
  }

  Response status(const Phone& phone, const std::string& raw_id, bool head = false) {
    return exchange(phone.source, request_text(head ? "HEAD" : "GET", "/api/v1/uploads/" + raw_id, &phone),
                    head ? ReplyTo::head : ReplyTo::other);
  }

  std::string partial_path(const std::string& id) const { return inbox_path + "/.mirn/" + id + ".part"; }

  TempFolder temp;
  std::string inbox_path;
  std::string share_path;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  TestRuntime runtime{3};
  boost::asio::thread_pool pool{4};
  std::uint16_t port = 0;
  std::shared_ptr<service::ServiceState> state;
  std::optional<async::OneshotSender<service::ShutdownRequest>> shutdown;
  std::future<void> ended;
  std::map<std::string, std::optional<HttpClient>> connections;
};

}  // namespace mirn::testing
