#include "service/api/upload/live_upload_service.h"

#include <future>
#include <map>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "async/oneshot.h"
#include "service/api/build_router.h"
#include "service/api/phone_router.h"
#include "service/api/service_guard_services.h"
#include "service/connection/connection_limits.h"
#include "service/connection/listener.h"
#include "service/run_loop/run_service.h"
#include "service/state/service_state.h"
#include "service/state/sessions/release_all_transfers.h"
#include "support/bounded_wait.h"
#include "support/loopback_adapter.h"
#include "support/test_runtime.h"

namespace mirn::testing {

struct LiveUploadService::Running {
  TestRuntime runtime{3};
  boost::asio::thread_pool pool{4};
  std::optional<async::OneshotSender<service::ShutdownRequest>> shutdown;
  std::future<void> ended;
  std::map<std::string, std::optional<HttpClient>> connections;
};

namespace {

service::RouterHandle router_of(const LiveServiceSetup& setup, const std::shared_ptr<service::ServiceState>& state,
                                boost::asio::thread_pool& pool) {
  if (!setup.wrap_guard) return api::build_router(state, pool.get_executor(), setup.router);
  auto guard = setup.wrap_guard(std::make_shared<api::ServiceGuardServices>(state, pool.get_executor()));
  return api::make_phone_router(std::move(guard), api::service_route_handlers(state, pool.get_executor()),
                                setup.router);
}

}  // namespace

LiveUploadService::LiveUploadService(std::optional<std::uint64_t> max_upload_bytes)
    : LiveUploadService(LiveServiceSetup{
          .max_upload_bytes = max_upload_bytes, .download_share = false, .router = {}, .wrap_guard = {}, .inbox = {}}) {
}

LiveUploadService::LiveUploadService(LiveServiceSetup setup) : running_(std::make_unique<Running>()) {
  const auto max_upload_bytes = setup.max_upload_bytes;
  inbox_path = setup.inbox.empty() ? temp.make_folder("inbox") : setup.inbox;
  if (setup.download_share) share_path = temp.make_folder("share");
  auto listener = service::open_listener(running_->runtime.executor(), 0x7F000001, 0);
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
  running_->shutdown.emplace(std::move(sender));
  service::ServiceRunOptions options;
  options.adapters = [] { return std::vector{loopback_adapter()}; };
  running_->ended = boost::asio::co_spawn(
      running_->runtime.io(),
      service::run_service(
          std::move(*listener), state,
          service::create_connection_limits(service::kTotalConnections, service::kConnectionsPerClientKey,
                                            service::kUnauthenticatedConnections),
          router_of(setup, state, running_->pool), std::move(receiver), running_->pool.get_executor(),
          std::move(options)),
      boost::asio::use_future);
}

// The service ends within its grace time once asked to; one that does not
// fails the test instead of holding it.
LiveUploadService::~LiveUploadService() {
  running_->connections.clear();
  running_->shutdown->send(service::ShutdownRequest{});
  if (ended_within(kWaitBound)) {
    auto released = boost::asio::co_spawn(running_->runtime.io(),
                                          service::release_all_transfers(*state, running_->pool.get_executor()),
                                          boost::asio::use_future);
    EXPECT_EQ(released.wait_for(kWaitBound), std::future_status::ready) << "the service's transfers were not released";
  } else {
    ADD_FAILURE() << "the service did not end within " << kWaitBound.count() << " s of its shutdown";
  }
  running_->runtime.stop();
  running_->pool.join();
}

std::string LiveUploadService::authority() const { return "127.0.0.1:" + std::to_string(port); }

std::string LiveUploadService::request_text(std::string_view method, std::string_view target, const Phone* phone,
                                            std::string_view body, std::string extra) const {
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

Response LiveUploadService::exchange(const std::string& source, const std::string& raw, ReplyTo reply_to) {
  auto& connection = running_->connections[source];
  if (!connection) connection.emplace(port, source);
  connection->send(raw);
  auto response = connection->receive(reply_to);
  if (!response.keep_alive()) connection.reset();
  return response;
}

Phone LiveUploadService::log_in(const std::string& source) {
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

Response LiveUploadService::create(const Phone& phone, std::string_view json) {
  return exchange(phone.source,
                  request_text("POST", "/api/v1/uploads", &phone, json, "Content-Type: application/json\r\n"));
}

std::string LiveUploadService::create_id(const Phone& phone, std::string_view name, std::uint64_t size) {
  const std::string json =
      R"({"name":")" + std::string{name} + R"(","size":)" + std::to_string(size) + R"(,"lastModified":1})";
  auto created = create(phone, json);
  EXPECT_EQ(created.result_int(), 200) << created.body();
  return nlohmann::json::parse(created.body())["uploadId"].get<std::string>();
}

std::string LiveUploadService::chunk_text(const Phone& phone, const std::string& id, std::string_view offset,
                                          std::string_view body) {
  return request_text("PATCH", "/api/v1/uploads/" + id, &phone, body, "upload-offset: " + std::string{offset} + "\r\n");
}

Response LiveUploadService::chunk(const Phone& phone, const std::string& id, std::uint64_t offset,
                                  std::string_view body) {
  return exchange(phone.source, chunk_text(phone, id, std::to_string(offset), body));
}

Response LiveUploadService::complete(const Phone& phone, const std::string& id) {
  return exchange(phone.source, request_text("POST", "/api/v1/uploads/" + id + "/complete", &phone));
}

Response LiveUploadService::cancel(const Phone& phone, const std::string& id) {
  return exchange(phone.source, request_text("DELETE", "/api/v1/uploads/" + id, &phone));
}

Response LiveUploadService::status(const Phone& phone, const std::string& raw_id, bool head) {
  return exchange(phone.source, request_text(head ? "HEAD" : "GET", "/api/v1/uploads/" + raw_id, &phone),
                  head ? ReplyTo::head : ReplyTo::other);
}

std::string LiveUploadService::partial_path(const std::string& id) const {
  return inbox_path + "/.mirn/" + id + ".part";
}

TestRuntime& LiveUploadService::runtime() { return running_->runtime; }

boost::asio::thread_pool& LiveUploadService::pool() { return running_->pool; }

void LiveUploadService::request_shutdown() { running_->shutdown->send(service::ShutdownRequest{}); }

bool LiveUploadService::ended_within(std::chrono::milliseconds bound) {
  return running_->ended.wait_for(bound) == std::future_status::ready;
}

}  // namespace mirn::testing
