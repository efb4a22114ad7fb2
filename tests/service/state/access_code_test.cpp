#include "service/state/access_code.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "async/guarded_testing.h"
#include "support/numbered_text.h"
#include "test_service.h"

namespace mirn::service {

using async::testing::held;
namespace {

using mirn::testing::numbered;
using testing::make_test_service;
using namespace std::chrono_literals;

constexpr std::string_view kRightCode = "01234567";  // the test service's code
constexpr std::string_view kWrongCode = "76543210";

TEST(DrawAccessCode, MultiplyAndShiftWithOneCorrection) {
  struct Case {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t expected;
  };
  // low = first * 10^8 mod 2^32; the correction draw is used only when low
  // reaches 2^32 - 10^8 + 1, and its carry lifts the high part.
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0},
      {1, 0xFFFFFFFF, 0},           // low 10^8: no correction
      {42, 0, 0},                   // low 4.2e9 >= threshold: correction of 0 adds nothing
      {42, 0xFFFFFFFF, 1},          // ... and a large correction carries into high
      {0xFFFFFFFF, 0, 99'999'999},  // the top of the range
      {0xFFFFFFFF, 0xFFFFFFFF, 99'999'999},
  };
  for (const auto& c : cases) {
    int second_draws = 0;
    const auto value = access_code_value(c.first, [&] {
      ++second_draws;
      return c.second;
    });
    EXPECT_EQ(value, c.expected) << c.first;
    const std::uint32_t low = static_cast<std::uint32_t>(std::uint64_t{c.first} * 100'000'000);
    EXPECT_EQ(second_draws, low >= 4'194'967'297u ? 1 : 0) << c.first;
  }
}

TEST(DrawAccessCode, AlwaysEightDigitsWithLeadingZeros) {
  EXPECT_EQ(format_access_code(0), "00000000");
  EXPECT_EQ(format_access_code(1234), "00001234");
  EXPECT_EQ(format_access_code(99'999'999), "99999999");
  for (int i = 0; i < 200; ++i) {
    const std::string code = draw_access_code();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_TRUE(code.find_first_not_of("0123456789") == std::string::npos) << code;
  }
}

TEST(AccessCodeMatches, OnlyExactlyEightEqualDigits) {
  struct Case {
    std::string_view guess;
    bool accepted;
  };
  const Case cases[] = {
      {"01234567", true},  {"1234567", false}, {"012345678", false}, {"0123456a", false},
      {"01234568", false}, {"", false},        {"0123 567", false},
  };
  for (const auto& c : cases) EXPECT_EQ(access_code_matches(c.guess, "01234567"), c.accepted) << c.guess;
  EXPECT_FALSE(access_code_matches("abcdefgh", "abcdefgh"));  // letters are never compared
}

TEST(VerifyAccessCode, TenthWrongGuessLocksTheClientForFiveMinutes) {
  auto test = make_test_service();
  auto& service = *test.state;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kWrongCode), AccessCheck::wrong);
  EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kWrongCode), AccessCheck::client_locked);

  // During the lock even the right code is refused and counts nothing.
  test.clock->advance(299s);
  EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kRightCode), AccessCheck::client_locked);
  EXPECT_EQ(verify_access_code(service, "ip:10.0.0.3", kRightCode), AccessCheck::accepted);

  // After the lock a wrong guess starts again at one failure.
  test.clock->advance(1s);
  EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kWrongCode), AccessCheck::wrong);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kWrongCode), AccessCheck::wrong);
  EXPECT_EQ(verify_access_code(service, "ip:10.0.0.2", kWrongCode), AccessCheck::client_locked);
}

TEST(VerifyAccessCode, RightGuessDropsTheClientRecordButNotTheGlobalCount) {
  auto test = make_test_service();
  auto& service = *test.state;
  for (int i = 0; i < 9; ++i) verify_access_code(service, "k", "0000000");  // too short: still wrong
  EXPECT_EQ(verify_access_code(service, "k", kRightCode), AccessCheck::accepted);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(verify_access_code(service, "k", kWrongCode), AccessCheck::wrong);
  EXPECT_EQ(held(service.auth_attempts)->global_failures, 18);
}

TEST(VerifyAccessCode, FiftyWrongGuessesInAWindowLockTheService) {
  auto test = make_test_service();
  auto& service = *test.state;
  for (int key = 0; key < 5; ++key) {
    for (int guess = 0; guess < 10; ++guess) {
      test.clock->advance(1s);
      const auto expected = key == 4 && guess == 9 ? AccessCheck::service_locked
                            : guess == 9           ? AccessCheck::client_locked
                                                   : AccessCheck::wrong;
      EXPECT_EQ(verify_access_code(service, "client-" + std::to_string(key), kWrongCode), expected)
          << key << "/" << guess;
    }
  }
  test.clock->advance(299s);
  EXPECT_EQ(verify_access_code(service, "other", kRightCode), AccessCheck::service_locked);
  test.clock->advance(1s);
  EXPECT_EQ(verify_access_code(service, "other", kRightCode), AccessCheck::accepted);
}

TEST(VerifyAccessCode, TheWindowDoesNotSlide) {
  auto test = make_test_service();
  auto& service = *test.state;
  // 49 wrong guesses spread over 299 s of one window...
  for (int i = 0; i < 49; ++i) {
    verify_access_code(service, "client-" + std::to_string(i % 7), kWrongCode);
    if (i == 0) test.clock->advance(299s);
  }
  // ...then the window ends: the count restarts instead of sliding.
  test.clock->advance(1s);
  EXPECT_EQ(verify_access_code(service, "late", kWrongCode), AccessCheck::wrong);
  EXPECT_EQ(held(service.auth_attempts)->global_failures, 1);
}

TEST(VerifyAccessCode, RecordsAreCappedAt1024) {
  auto test = make_test_service();
  auto& service = *test.state;
  // Fewer than 50 wrong guesses fit in one window, so fill the map directly.
  for (int i = 0; i < 1024; ++i) {
    held(service.auth_attempts)->clients["client-" + std::to_string(i)] =
        AuthAttemptRecord{1, test.clock->monotonic_now(), std::nullopt};
  }
  for (int i = 0; i < 12; ++i) EXPECT_EQ(verify_access_code(service, "newcomer", kWrongCode), AccessCheck::wrong);
  EXPECT_EQ(held(service.auth_attempts)->clients.count("newcomer"), 0u);
  EXPECT_EQ(held(service.auth_attempts)->clients.size(), 1024u);
}

TEST(VerifyAccessCode, StaleRecordsGoAfterTenMinutes) {
  auto test = make_test_service();
  auto& service = *test.state;
  verify_access_code(service, "k", kWrongCode);
  test.clock->advance(599s);
  verify_access_code(service, "other", kRightCode);
  EXPECT_EQ(held(service.auth_attempts)->clients.count("k"), 1u);
  test.clock->advance(1s);
  verify_access_code(service, "other", kRightCode);
  EXPECT_EQ(held(service.auth_attempts)->clients.count("k"), 0u);
}

TEST(RegenerateAccessCode, ReplacesTheCodeAndClearsEveryLock) {
  auto test = make_test_service();
  auto& service = *test.state;
  for (int i = 0; i < 10; ++i) verify_access_code(service, "locked", kWrongCode);
  for (int i = 0; i < 40; ++i) verify_access_code(service, numbered("k", i % 4), kWrongCode);
  ASSERT_EQ(verify_access_code(service, "x", kWrongCode), AccessCheck::service_locked);

  const std::string code = regenerate_access_code(service);
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(*held(service.access_code), code);
  if (code != kRightCode) {
    EXPECT_EQ(verify_access_code(service, "locked", kRightCode), AccessCheck::wrong);
  }
  EXPECT_EQ(verify_access_code(service, "locked", code), AccessCheck::accepted);
}

}  // namespace
}  // namespace mirn::service
