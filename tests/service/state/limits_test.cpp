#include "service/state/limits.h"

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "test_service.h"

namespace mirn::service {
namespace {

using async::testing::yield_once;
using testing::make_test_service;
using testing::run_async;
namespace asio = boost::asio;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

std::optional<DirectoryPagePermits> cursor_permits(ServiceState& service, const char* address, const char* session) {
  return run_async(acquire_cursor_permits(service, ip(address), session));
}

TEST(CursorPermits, ServiceAddressAndSessionLimitsEachRefuse) {
  auto test = make_test_service();
  auto& service = *test.state;
  std::vector<DirectoryPagePermits> held;

  held.push_back(*cursor_permits(service, "10.0.0.1", "s1"));
  EXPECT_FALSE(cursor_permits(service, "10.0.0.2", "s1")) << "one page per session";
  held.push_back(*cursor_permits(service, "10.0.0.1", "s2"));
  EXPECT_FALSE(cursor_permits(service, "10.0.0.1", "s3")) << "two pages per address";
  held.push_back(*cursor_permits(service, "10.0.0.2", "s3"));
  held.push_back(*cursor_permits(service, "10.0.0.3", "s4"));
  EXPECT_FALSE(cursor_permits(service, "10.0.0.4", "s5")) << "four pages service-wide";

  held.clear();
  EXPECT_EQ(service.limits.directory_page_permits->available_permits(), 4u);
}

TEST(CursorPermits, ARefusalAtTheSessionStepGivesEverythingBack) {
  auto test = make_test_service();
  auto& service = *test.state;
  auto first = cursor_permits(service, "10.0.0.1", "s1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(cursor_permits(service, "10.0.0.1", "s1"));
  EXPECT_EQ(service.limits.directory_page_permits->available_permits(), 3u);
  // The address still has its second permit.
  auto address_semaphore = run_async(service.limits.directory_page_permits_by_address.semaphore_for(ip("10.0.0.1")));
  EXPECT_EQ(address_semaphore->available_permits(), 1u);
}

TEST(CursorPermits, AddressesMatchByBytesAndReturnedKeysStartFresh) {
  auto test = make_test_service();
  auto& service = *test.state;
  {
    auto a = cursor_permits(service, "10.0.0.1", "s1");
    auto b = cursor_permits(service, "10.0.0.1", "s2");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(cursor_permits(service, "10.0.0.1", "s3"));
  }
  // Every permit of the address is back: the next acquisition prunes the
  // dead entry and makes a full semaphore.
  auto again = cursor_permits(service, "10.0.0.1", "s1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->address.semaphore()->available_permits(), 1u);
  EXPECT_EQ(run_async(service.limits.directory_page_permits_by_address.entry_count()), 1u);
}

TEST(UploadIoPermits, FourServiceWideTwoPerAddress) {
  auto test = make_test_service();
  auto& service = *test.state;
  auto take = [&](const char* address) { return run_async(acquire_upload_io_permits(service, ip(address))); };
  auto a1 = take("10.0.0.1");
  auto a2 = take("10.0.0.1");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(take("10.0.0.1"));
  EXPECT_EQ(service.limits.upload_io_permits->available_permits(), 2u);
  auto b1 = take("10.0.0.2");
  auto c1 = take("10.0.0.3");
  ASSERT_TRUE(b1 && c1);
  EXPECT_FALSE(take("10.0.0.4"));
}

// Lets whatever a released permit woke run to its next wait; the test's
// io_context has one thread, so that is all that runs meanwhile.
asio::awaitable<void> settle() {
  for (int i = 0; i < 8; ++i) co_await yield_once();
}

// One client's third request for disk work, waiting for its own address,
// leaves the service-wide permits to other clients, and is served only
// when one of its own address comes back. The address limits of the other
// kinds of work are their own: holding them takes nothing from uploads.
TEST(UploadIoPermits, AClientWaitingForItsAddressHoldsNoServiceWidePermit) {
  auto test = make_test_service();
  auto& service = *test.state;
  auto& limits = service.limits;
  run_async(
      [&]() -> asio::awaitable<void> {
        std::vector<async::Permit> other_kinds;
        for (int i = 0; i < 2; ++i) {
          auto path_check = co_await limits.path_check_permits_by_address.try_acquire(ip("10.0.0.1"));
          auto page = co_await limits.directory_page_permits_by_address.try_acquire(ip("10.0.0.1"));
          other_kinds.push_back(std::move(*path_check));
          other_kinds.push_back(std::move(*page));
        }
        auto trying = acquire_upload_io_permits(service, ip("10.0.0.1"));
        auto first = co_await std::move(trying);
        EXPECT_TRUE(first) << "the other kinds' address permits were taken for uploads";
        // A free permit is taken at once, even with no time to wait.
        auto waiting = wait_for_upload_io_permits(service, ip("10.0.0.1"), std::chrono::seconds(0));
        auto second = co_await std::move(waiting);
        EXPECT_TRUE(second);

        auto third = std::make_shared<std::optional<UploadIoPermits>>();
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [&service, third]() -> asio::awaitable<void> {
              auto waiting_third = wait_for_upload_io_permits(service, ip("10.0.0.1"), std::nullopt);
              auto permits = co_await std::move(waiting_third);
              *third = std::move(permits);
            },
            asio::detached);
        co_await settle();
        EXPECT_FALSE(*third);
        EXPECT_EQ(limits.upload_io_permits->available_permits(), 2u);
        auto other_trying = acquire_upload_io_permits(service, ip("10.0.0.2"));
        auto other_first = co_await std::move(other_trying);
        auto other_again = acquire_upload_io_permits(service, ip("10.0.0.2"));
        auto other_second = co_await std::move(other_again);
        EXPECT_TRUE(other_first && other_second) << "the waiting client holds a service-wide permit";

        other_first.reset();
        co_await settle();
        EXPECT_FALSE(*third) << "one client holds three of the four permits";
        first.reset();
        co_await settle();
        EXPECT_TRUE(*third) << "the client's own permit came back, and it still waits";
      }(),
      1);
  EXPECT_EQ(limits.upload_io_permits->available_permits(), 4u);
}

}  // namespace
}  // namespace mirn::service
