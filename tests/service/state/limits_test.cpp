#include "service/state/limits.h"

#include <vector>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "test_service.h"

namespace mirn::service {
namespace {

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

}  // namespace
}  // namespace mirn::service
