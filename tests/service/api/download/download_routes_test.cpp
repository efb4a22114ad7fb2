// GET and HEAD /api/v1/download over a real loopback connection against a
// real ServiceState; only the session check is played by the test.
#include "service/api/download/download_routes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "service/api/common/error_catalogue.h"
#include "service/api/download/download_admission.h"
#include "service/connection/connection_limits.h"
#include "service/connection/serve_connection.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/test_runtime.h"

namespace mirn::api {
namespace {

using mirn::testing::ManualClock;
namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;

class DownloadRouter final : public service::Router {
 public:
  explicit DownloadRouter(DownloadRoutes routes) : routes_(std::move(routes)) {}
  asio::awaitable<service::Reply> handle(service::IncomingRequest& request) override {
    if (request.header.method() == http::verb::head) co_return co_await head_download(routes_, request);
    co_return co_await download_file(routes_, request);
  }

 private:
  DownloadRoutes routes_;
};

struct Response {
  http::response<http::string_body> message;
  std::string header(http::field name) const {
    const auto it = message.find(name);
    return it == message.end() ? "<none>" : std::string(it->value());
  }
};

class DownloadRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/mirn-download-routes-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    share_ = folder_template;
    std::string thousand(1000, '\0');
    for (std::size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<char>(i % 251);
    thousand_ = thousand;
    std::ofstream(share_ / "a.bin", std::ios::binary) << thousand;
    std::ofstream(share_ / "empty.bin");
    std::ofstream(share_ / "Bericht 2024.pdf") << "pdf";
  }

  void start(bool with_share = true) {
    auto anchor = shares::anchor_share_folder(share_.string());
    ASSERT_TRUE(anchor.has_value());
    service::ServiceStateInputs inputs;
    inputs.clock = std::make_shared<SystemClock>();
    inputs.service_id = "service-1";
    if (with_share) {
      inputs.download_root = anchor->path;
      inputs.download_anchor = std::move(*anchor);
    }
    state_ = std::make_shared<service::ServiceState>(std::move(inputs));
    session_.id = "session-1";
    session_.client_address = asio::ip::make_address("127.0.0.1");

    DownloadRoutes routes;
    routes.service = state_;
    routes.blocking_pool = pool_.get_executor();
    routes.require_session = [this](const http::fields&, asio::ip::address)
        -> asio::awaitable<std::expected<service::SessionRecord, ApiError>> { co_return session_; };
    routes.session_still_valid =
        [this](const service::SessionRecord&) -> asio::awaitable<std::expected<void, ApiError>> {
      if (valid_checks_left_-- > 0) co_return std::expected<void, ApiError>{};
      co_return std::unexpected(ApiError(errors::session_invalid));
    };
    router_ = std::make_shared<DownloadRouter>(std::move(routes));

    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    asio::co_spawn(runtime_.io(), accept_loop(), asio::detached);
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      asio::post(runtime_.io(), [this] {
        acceptor_.close();
        shutdown_.reset();
      });
    }
    runtime_.finish();
    pool_.join();
    fs::remove_all(share_);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto accepted = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      auto& [error, socket] = accepted;
      if (error) co_return;
      auto admitted = co_await service::admit_connection(*limits_, "ip:127.0.0.1");
      auto security = std::make_shared<service::ConnectionSecurity>("ip:127.0.0.1", limits_->authenticated,
                                                                    std::move(admitted->unauthenticated));
      auto connection = service::wrap_connection(std::move(socket), std::move(admitted->connection),
                                                 std::move(admitted->client_key), 30s, 21'600s, security, clock_);
      asio::co_spawn(runtime_.io(),
                     service::serve_connection(std::move(connection), {}, router_, security, shutdown_->subscribe()),
                     asio::detached);
    }
  }

  Response request(std::string_view method, std::string_view target, std::string_view range = {}) {
    mirn::testing::HttpClient client{acceptor_.local_endpoint().port()};
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
    if (!range.empty()) text += "Range: " + std::string(range) + "\r\n";
    text += "\r\n";
    const auto reply_to = method == "HEAD" ? mirn::testing::ReplyTo::head : mirn::testing::ReplyTo::other;
    return Response{client.exchange(text, reply_to)};
  }

  template <class T>
  T on_server(asio::awaitable<T> task) {
    return runtime_.run(std::move(task));
  }

  std::vector<service::TransferRecord> journal() {
    return on_server(
        [](std::shared_ptr<service::ServiceState> state) -> asio::awaitable<std::vector<service::TransferRecord>> {
          auto records = co_await service::journal_snapshot(*state);
          co_return records;
        }(state_));
  }

  std::size_t lease_count() {
    return on_server([](std::shared_ptr<service::ServiceState> state) -> asio::awaitable<std::size_t> {
      auto guard = co_await state->downloads.lock();
      co_return guard->size();
    }(state_));
  }

  // The journal gets the end after the last byte left: wait for it.
  service::TransferRecord final_record() {
    service::TransferRecord last;
    const bool ended = mirn::testing::eventually(
        [&] {
          auto records = journal();
          if (records.empty() || !service::is_final(records.back().state)) return false;
          last = records.back();
          return true;
        },
        5ms);
    if (!ended) ADD_FAILURE() << "no final journal record";
    return last;
  }

  fs::path share_;
  std::string thousand_;
  mirn::testing::TestRuntime runtime_{1};
  asio::thread_pool pool_{2};
  tcp::acceptor acceptor_{runtime_.io()};
  ManualClock clock_;
  std::shared_ptr<service::ConnectionLimits> limits_ = service::create_connection_limits(96, 12, 24);
  std::optional<async::WatchSender<bool>> shutdown_{async::make_watch(false).first};
  std::shared_ptr<service::ServiceState> state_;
  service::SessionRecord session_;
  int valid_checks_left_ = 1'000'000;
  std::shared_ptr<DownloadRouter> router_;
  bool started_ = false;
};

TEST_F(DownloadRoutesTest, RangesOfAThousandByteFile) {
  start();
  struct Case {
    std::string range;
    unsigned status;
    std::string content_range;
    std::string content_length;
    std::string body;
  };
  const Case cases[] = {
      {"", 200, "<none>", "1000", thousand_},
      {"bytes=990-5000", 206, "bytes 990-999/1000", "10", thousand_.substr(990)},
      {"bytes=-5000", 206, "bytes 0-999/1000", "1000", thousand_},
      {"bytes=0-0", 206, "bytes 0-0/1000", "1", thousand_.substr(0, 1)},
  };
  for (const auto& c : cases) {
    const Response response = request("GET", "/api/v1/download?path=a.bin", c.range);
    EXPECT_EQ(response.message.result_int(), c.status) << c.range;
    EXPECT_EQ(response.header(http::field::content_range), c.content_range) << c.range;
    EXPECT_EQ(response.header(http::field::content_length), c.content_length) << c.range;
    EXPECT_EQ(response.header(http::field::accept_ranges), "bytes");
    EXPECT_EQ(response.message.body(), c.body) << c.range;
    const auto record = final_record();
    EXPECT_EQ(record.state, service::TransferState::complete);
    EXPECT_EQ(record.transferred_bytes, c.body.size());
    EXPECT_EQ(record.total_bytes, c.body.size());
    EXPECT_EQ(record.name, "a.bin");
  }
  EXPECT_EQ(lease_count(), 0u);
  EXPECT_EQ(state_->limits.download_permits->available_permits(), 12u);
}

TEST_F(DownloadRoutesTest, RefusedRangesLeaveNoTrace) {
  start();
  for (const auto& [range, code] :
       {std::pair{"bytes=1000-", codes::range_invalid}, std::pair{"bytes=0-9,20-29", codes::multi_range_unsupported}}) {
    const Response response = request("GET", "/api/v1/download?path=a.bin", range);
    EXPECT_EQ(response.message.result_int(), 416u) << range;
    EXPECT_NE(response.message.body().find(code), std::string::npos) << range;
  }
  EXPECT_TRUE(journal().empty());
}

TEST_F(DownloadRoutesTest, EmptyFileAndHeadTakeNoPermitLeaseOrRecord) {
  start();
  const Response empty = request("GET", "/api/v1/download?path=empty.bin", "bytes=junk");
  EXPECT_EQ(empty.message.result_int(), 200u);
  EXPECT_EQ(empty.header(http::field::content_length), "0");
  EXPECT_EQ(empty.header(http::field::content_range), "<none>");

  std::vector<async::Permit> all_permits;
  while (auto permit = state_->limits.download_permits->try_acquire()) all_permits.push_back(std::move(*permit));
  const Response head = request("HEAD", "/api/v1/download?path=a.bin", "bytes=-100");
  EXPECT_EQ(head.message.result_int(), 206u);
  EXPECT_EQ(head.header(http::field::content_range), "bytes 900-999/1000");
  EXPECT_EQ(head.header(http::field::content_length), "100");
  EXPECT_TRUE(journal().empty());

  const Response limited = request("GET", "/api/v1/download?path=a.bin");
  EXPECT_EQ(limited.message.result_int(), 429u);
  EXPECT_NE(limited.message.body().find(errors::download_limit_global.message), std::string::npos);
}

TEST_F(DownloadRoutesTest, FileNameAndRefusedPaths) {
  start();
  const Response named = request("GET", "/api/v1/download?path=Bericht%202024.pdf");
  EXPECT_EQ(named.header(http::field::content_disposition), "attachment; filename*=UTF-8''Bericht%202024%2Epdf");
  fs::create_symlink("/etc/passwd", share_ / "link");
  for (const std::string target :
       {"/api/v1/download?path=..", "/api/v1/download?path=link", "/api/v1/download?path=missing"}) {
    const Response response = request("GET", target);
    EXPECT_EQ(response.message.result_int(), 404u) << target;
    EXPECT_NE(response.message.body().find(errors::path_unavailable.message), std::string::npos) << target;
  }
  EXPECT_EQ(request("GET", "/api/v1/download").message.result_int(), 400u);  // no path
}

TEST_F(DownloadRoutesTest, DisabledShare) {
  start(false);
  const Response response = request("GET", "/api/v1/download?path=a.bin");
  EXPECT_EQ(response.message.result_int(), 404u);
  EXPECT_NE(response.message.body().find(codes::download_disabled), std::string::npos);
}

TEST_F(DownloadRoutesTest, SessionEndedAfterAdmissionLeavesACancelledRecord) {
  start();
  valid_checks_left_ = 1;  // the check after the open passes, the one after admission fails
  const Response response = request("GET", "/api/v1/download?path=a.bin");
  EXPECT_EQ(response.message.result_int(), 401u);
  const auto records = journal();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, service::TransferState::cancelled);
  EXPECT_EQ(records[0].transferred_bytes, 0u);
  EXPECT_EQ(lease_count(), 0u);
  EXPECT_EQ(state_->limits.download_permits->available_permits(), 12u);
}

TEST_F(DownloadRoutesTest, AdmissionLimitsBySessionThenAddress) {
  start();
  const auto client = asio::ip::make_address("192.168.1.20");
  auto admit = [&](std::string session) {
    return on_server(admit_download(state_, std::move(session), "a.bin", 10, client));
  };
  std::vector<DownloadLeaseGuard> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::move(*admit("s1")));
  EXPECT_EQ(admit("s1").error(), ApiError(errors::download_limit_session));
  held.push_back(std::move(*admit("s2")));                                   // the address's fourth
  EXPECT_EQ(admit("s1").error(), ApiError(errors::download_limit_session));  // the session is tested first
  EXPECT_EQ(admit("s3").error(), ApiError(errors::download_limit_address));
  EXPECT_EQ(state_->limits.download_permits->available_permits(), 8u);  // refusals gave theirs back
  EXPECT_EQ(lease_count(), 4u);

  on_server([](std::vector<DownloadLeaseGuard> guards) -> asio::awaitable<void> {
    for (auto& guard : guards) co_await guard.finish(DownloadEnd::complete);
  }(std::move(held)));
  EXPECT_EQ(lease_count(), 0u);
  EXPECT_EQ(state_->limits.download_permits->available_permits(), 12u);
}

}  // namespace
}  // namespace mirn::api
