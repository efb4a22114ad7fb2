// The service while every thread of its blocking pool hangs (a stalled
// network mount under a share, a disk that no longer answers): requests
// still get their time-limit reply, new phones are still admitted, and a
// stop still ends the service.

#include <chrono>
#include <future>
#include <latch>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "service/api/upload/live_upload_service.h"

namespace mirn::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kPoolThreads = 4;  // the live service's pool

class StalledPool : public ::testing::Test {
 protected:
  ~StalledPool() override { free_pool(); }

  void stall_pool() {
    for (int i = 0; i < kPoolThreads; ++i) asio::post(live.pool(), [this] { stalled.wait(); });
  }
  void free_pool() {
    if (!freed) stalled.count_down();
    freed = true;
  }

  // The reply, or none when it did not come while the pool hung; the bound
  // only keeps a broken service from hanging the test.
  std::optional<Response> reply_while_stalled(std::future<Response> reply) {
    if (reply.wait_for(30s) == std::future_status::ready) return reply.get();
    free_pool();
    reply.wait();
    return std::nullopt;
  }

  std::string listing_text(const Phone& phone) const {
    return live.request_text("GET", "/api/v1/downloads?path=", &phone);
  }

  // Declared first so that it outlives the pool threads that wait on it.
  std::latch stalled{1};
  bool freed = false;
  LiveUploadService live{LiveServiceSetup{.max_upload_bytes = std::nullopt,
                                          .download_share = true,
                                          .router = {.handler_time_limit = 300ms},
                                          .wrap_guard = {},
                                          .inbox = {}}};
};

TEST_F(StalledPool, AListingWaitingForTheStalledPoolGetsItsTimeLimitReply) {
  live.temp.write_file("share/bericht.txt", "inhalt");
  const auto phone = live.log_in();
  stall_pool();
  auto listing = std::async(std::launch::async, [&] {
    HttpClient connection(live.port, phone.source);
    connection.send(listing_text(phone));
    return connection.receive();
  });
  auto reply = reply_while_stalled(std::move(listing));
  ASSERT_TRUE(reply) << "no reply while the pool hung";
  EXPECT_EQ(reply->result_int(), 408);
  EXPECT_EQ(code_of(*reply), "REQUEST_TIMEOUT");

  // The abandoned job still runs once the pool is free, and gives back the
  // listing permits it held.
  free_pool();
  bool listed = false;
  for (int attempt = 0; attempt < 10'000 && !listed; ++attempt) {
    listed = live.exchange(phone.source, listing_text(phone)).result_int() == 200;
  }
  EXPECT_TRUE(listed);
}

TEST_F(StalledPool, ANewPhoneIsAdmittedAndAStopEndsTheServiceWhileThePoolHangs) {
  stall_pool();
  auto session = std::async(std::launch::async, [&] {
    HttpClient connection(live.port, "127.0.0.3");
    connection.send(live.request_text("GET", "/api/v1/session", nullptr));
    return connection.receive();
  });
  auto reply = reply_while_stalled(std::move(session));
  ASSERT_TRUE(reply) << "the new connection was not served while the pool hung";
  EXPECT_EQ(reply->result_int(), 401);

  live.request_shutdown();
  EXPECT_TRUE(live.ended_within(30s)) << "the stop waited for the pool";
}

}  // namespace
}  // namespace mirn::testing
