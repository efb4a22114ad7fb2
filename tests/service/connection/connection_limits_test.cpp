#include "service/connection/connection_limits.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/connection/test_io.h"
#include "service/exchange/connection_security.h"

namespace mirn::service {
namespace {

using testing::run_task;

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  std::optional<AdmittedConnection> admit(const std::string& key) {
    return run_task(io_, admit_connection(*limits_, key));
  }

  // A connection record as the run loop builds it after admission.
  std::shared_ptr<ConnectionSecurity> secure(AdmittedConnection& admitted, const std::string& key) {
    return std::make_shared<ConnectionSecurity>(key, limits_->authenticated, std::move(admitted.unauthenticated));
  }

  boost::asio::io_context io_;
  std::shared_ptr<ConnectionLimits> limits_ =
      create_connection_limits(kTotalConnections, kConnectionsPerClientKey, kUnauthenticatedConnections);
};

TEST_F(ConnectionLimitsTest, TwentyFiveNotLoggedInConnectionsAreOneTooMany) {
  std::vector<AdmittedConnection> open;
  for (int i = 0; i < 24; ++i) {
    auto admitted = admit("ip:10.0.0." + std::to_string(i));
    ASSERT_TRUE(admitted) << i;
    open.push_back(std::move(*admitted));
  }
  EXPECT_FALSE(admit("ip:10.0.1.1"));
  // The refused admission gave its total permit back.
  EXPECT_EQ(limits_->total->available_permits(), 96u - 24u);
}

TEST_F(ConnectionLimitsTest, ThirteenthConnectionOfOneClientKeyIsRefusedUntilOneCloses) {
  const std::string key = "neighbor:3:0a1b2c3d4e5f";
  std::vector<AdmittedConnection> open;
  for (int i = 0; i < 12; ++i) {
    auto admitted = admit(key);
    ASSERT_TRUE(admitted) << i;
    open.push_back(std::move(*admitted));
  }
  EXPECT_FALSE(admit(key));
  EXPECT_EQ(limits_->total->available_permits(), 96u - 12u);
  EXPECT_EQ(limits_->unauthenticated->available_permits(), 24u - 12u);
  EXPECT_TRUE(admit("ip:192.168.1.9")) << "another key has its own limit";

  open.pop_back();
  EXPECT_TRUE(admit(key));
}

TEST_F(ConnectionLimitsTest, ClientKeyEntryDisappearsAtNextAdmissionAfterItsLastConnection) {
  { auto gone = admit("ip:10.0.0.1"); }
  auto other = admit("ip:10.0.0.2");
  ASSERT_TRUE(other);
  EXPECT_EQ(run_task(io_, limits_->per_address.entry_count()), 1u);
}

TEST_F(ConnectionLimitsTest, MarkingTradesThePermitOnceAndCapsLoggedInConnectionsAt64) {
  struct Open {
    AdmittedConnection admitted;
    std::shared_ptr<ConnectionSecurity> security;
  };
  std::vector<Open> open;
  for (int i = 0; i < 64; ++i) {
    auto key = "ip:10.0." + std::to_string(i / 10) + "." + std::to_string(i % 10);
    auto admitted = admit(key);
    ASSERT_TRUE(admitted) << i;
    auto security = secure(*admitted, key);
    ASSERT_TRUE(mark_connection_authenticated(*security));
    ASSERT_TRUE(mark_connection_authenticated(*security)) << "marking again";
    EXPECT_TRUE(security->is_authenticated());
    open.push_back({std::move(*admitted), std::move(security)});
  }
  EXPECT_EQ(limits_->authenticated->available_permits(), 0u) << "one permit per connection, however often marked";
  EXPECT_EQ(limits_->unauthenticated->available_permits(), 24u) << "every marked connection gave its permit back";

  auto extra = admit("ip:10.0.9.9");
  ASSERT_TRUE(extra);
  auto extra_security = secure(*extra, "ip:10.0.9.9");
  EXPECT_FALSE(mark_connection_authenticated(*extra_security));
  EXPECT_FALSE(extra_security->is_authenticated());
  EXPECT_EQ(limits_->unauthenticated->available_permits(), 23u) << "a failed marking keeps the not-logged-in permit";

  // 64 logged in and 24 not: 88 connections, below the total of 96, fill it.
  std::vector<AdmittedConnection> waiting;
  for (int i = 0; i < 23; ++i) {
    auto admitted = admit("ip:10.1.0." + std::to_string(i));
    ASSERT_TRUE(admitted) << i;
    waiting.push_back(std::move(*admitted));
  }
  EXPECT_FALSE(admit("ip:10.2.0.1"));
  EXPECT_EQ(limits_->total->available_permits(), 96u - 88u);

  // A logged-in connection that ends frees its permit for the next marking.
  open.pop_back();
  EXPECT_TRUE(mark_connection_authenticated(*extra_security));
}

}  // namespace
}  // namespace mirn::service
