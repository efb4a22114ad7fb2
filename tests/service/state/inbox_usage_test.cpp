/*
 * Checks the inbox account on three levels: arithmetic on a plain InboxUsage, guards that reserve
 * on a service's shared account, and a recount of the folder. A reservation counts against the
 * limits until its guard is dropped or, once committed or kept, until it is released explicitly.
 * The brace initialisers give stored bytes, stored files, reserved bytes and reserved files, in
 * that order.
 */
#include "service/state/inbox_usage.h"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "platform/fs/temp_folder.h"
#include "service/state/inbox_usage_testing.h"
#include "test_service.h"

namespace mirn::service {
namespace {

using testing::inbox_usage_snapshot;
using testing::make_test_service;
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(InboxUsage, FileSlotsCountStoredReservedAndTheNewOne) {
  // The need is stored + reserved + 1, and reaching the limit exactly is allowed: 3 + 4 + 1 = 8
  // fits 8, while 0 + 1 + 1 = 2 exceeds 1.
  struct Case {
    std::uint64_t stored, reserved, max_files;
    bool allowed;
  };
  const Case cases[] = {
      {1, 0, 1, false}, {0, 0, 1, true},         {0, 1, 1, false},
      {3, 4, 8, true},  {kU64Max, 0, 10, false},  // wrapping would make the need 0
  };
  for (const auto& c : cases) {
    InboxUsage usage{0, c.stored, 0, c.reserved};
    EXPECT_EQ(reserve_inbox_file(usage, c.max_files), c.allowed) << c.stored << "+" << c.reserved;
    // A refusal must not change the count, since its caller holds nothing to give back.
    EXPECT_EQ(usage.reserved_files, c.reserved + (c.allowed ? 1 : 0));
  }
}

TEST(InboxUsage, BytesUpToTheLimitAndSaturatingArithmetic) {
  InboxUsage usage{60, 0, 40, 0};
  // 60 stored + 40 reserved + 0 is exactly the limit of 100; one byte more is refused.
  EXPECT_TRUE(reserve_inbox_bytes(usage, 0, 100));
  EXPECT_FALSE(reserve_inbox_bytes(usage, 1, 100));
  EXPECT_EQ(usage.reserved_bytes, 40u);
  // With wrapping, the sum would come to 99 and pass.
  EXPECT_FALSE(reserve_inbox_bytes(usage, kU64Max, 100));  // saturates instead of wrapping to a small need

  give_back_inbox_file(usage, 500);  // more than reserved: stays at zero
  EXPECT_EQ(usage, (InboxUsage{60, 0, 0, 0}));
  commit_inbox_file(usage, kU64Max);
  EXPECT_EQ(usage.stored_bytes, kU64Max);
  EXPECT_EQ(usage.stored_files, 1u);
}

TEST(InboxReservations, DroppedGuardsGiveBackOnceAndKeptOnesStay) {
  settings::EffectiveSettings settings;
  settings.max_inbox_files = 1;
  settings.max_inbox_bytes = 100;
  auto test = make_test_service(settings);
  auto state = test.state;
  {
    // Despite the name, success yields a guard that holds the slot; the error tells which limit
    // was hit.
    auto slot = inbox_file_limit_error(state);
    ASSERT_TRUE(slot);
    auto refused = inbox_file_limit_error(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), InboxLimit::files);
  }
  EXPECT_EQ(inbox_usage_snapshot(*state).reserved_files, 0u);

  {
    auto slot = inbox_file_limit_error(state);
    slot->commit();  // the upload took it over
    auto bytes = inbox_byte_limit_error(state, 70);
    ASSERT_TRUE(bytes);
    bytes->keep();
    // 70 + 30 fills the 100 bytes while this guard lives, so even one byte is refused. At the end
    // of the block the 30 go back, but the kept 70 and the committed slot stay.
    auto dropped = inbox_byte_limit_error(state, 30);
    ASSERT_TRUE(dropped);
    auto refused = inbox_byte_limit_error(state, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), InboxLimit::bytes);
  }
  EXPECT_EQ(inbox_usage_snapshot(*state), (InboxUsage{0, 0, 70, 1}));
  // The upload's end releases what it owns: exactly once.
  release_inbox_reservation(*state, 70);
  EXPECT_EQ(inbox_usage_snapshot(*state), (InboxUsage{0, 0, 0, 0}));
}

TEST(RefreshInboxUsage, RecountsStoredFilesAndKeepsReservations) {
  mirn::testing::TempFolder temp;
  const std::string inbox = temp.make_folder("inbox");
  temp.write_file("inbox/a.txt", "abc");
  temp.write_file("inbox/b.txt", "defgh");
  auto created = create_service_state(testing::start_request(std::nullopt, inbox));
  ASSERT_TRUE(created) << created.error();
  auto& service = **created;
  // These two calls also reserve: one file slot and 10 bytes, which the recount must leave alone.
  ASSERT_TRUE(check_inbox_files(service));
  ASSERT_TRUE(check_inbox_bytes(service, 10));

  // Only a recount can notice this deletion. It leaves "abc": 3 bytes in 1 file.
  std::filesystem::remove(temp.at("inbox/b.txt"));
  ASSERT_TRUE(refresh_inbox_usage(service));
  EXPECT_EQ(inbox_usage_snapshot(service), (InboxUsage{3, 1, 10, 1}));
}

}  // namespace
}  // namespace mirn::service
