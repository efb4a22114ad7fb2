/*
 * Pins the approvals that let a refused start go ahead, and the storing of a network as trusted. A
 * refusal puts a new token into the app state and hands it out in its error context; the consume
 * call then checks token, subject and age, and uses the token up. Time comes from the fixture's
 * manual clock, so ages are exact to the millisecond. Trust check and save take their settings as
 * arguments, and the last two tests set the same failing save against both kinds of trust.
 */
#include "app/approvals/start_approvals.h"

#include <fstream>
#include <regex>

#include <gmock/gmock.h>

#include "app_fixture.h"

namespace mirn::app::testing {
namespace {

using namespace std::chrono_literals;

class ApprovalTest : public AppFixture {
 protected:
  ApprovalTest() { make_state(); }

  // Each call makes a new refusal and so voids the token of the call before. The checks are EXPECT
  // because ASSERT cannot stand in a function that returns a value; a missing or different context
  // makes value() or std::get throw, which fails the test as well.
  std::string network_token(const network::NetworkAdapter& adapter) {
    auto refusal = offer_network_approval(*state_, adapter);
    EXPECT_EQ(refusal.code, CommandErrorCode::NetworkUntrusted);
    EXPECT_EQ(refusal.message, "Dieses Netzwerk ist noch nicht als vertrauenswürdig bestätigt.");
    auto& context = std::get<NetworkApprovalContext>(refusal.context.value());
    EXPECT_EQ(context.network_name, adapter.name);
    return context.token;
  }
  std::string broad_share_token(std::string_view folder) {
    auto refusal = offer_broad_share_approval(*state_, folder);
    EXPECT_EQ(refusal.code, CommandErrorCode::BroadShare);
    auto& context = std::get<BroadShareApprovalContext>(refusal.context.value());
    EXPECT_EQ(context.path, folder);
    return context.token;
  }

  network::NetworkAdapter home_ = private_adapter("eth0", "Privat");
};

TEST_F(ApprovalTest, TokensAreUuidV4TextsAndNewOnEveryRefusal) {
  // The fixed 4 is the version digit and [89ab] the variant digit of a random UUID. Upper-case hex
  // would not match.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto first = network_token(home_);
  auto second = network_token(home_);
  EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
  EXPECT_NE(first, second);
  // Only the newer token works.
  EXPECT_FALSE(consume_network_approval(*state_, first, home_));
  // The failed try with the first token has used up the second one too, so a third refusal is
  // needed to show a token that works.
  auto third = network_token(home_);
  EXPECT_TRUE(consume_network_approval(*state_, third, home_));
}

TEST_F(ApprovalTest, NetworkTokenHoldsFor120SecondsOnTheMonotonicClock) {
  auto token = network_token(home_);
  // The limit itself is outside: at an age of 119.999 s the token still holds, at exactly 120 s it
  // is refused. The second token is issued after this advance, so its age starts again at zero.
  clock_->advance(119'999ms);
  EXPECT_TRUE(consume_network_approval(*state_, token, home_));
  EXPECT_FALSE(consume_network_approval(*state_, token, home_));  // taken on use

  token = network_token(home_);
  clock_->advance(120s);
  EXPECT_FALSE(consume_network_approval(*state_, token, home_));
}

TEST_F(ApprovalTest, NetworkTokenIsOnlyForTheSameNetworkAndGoneAfterAnyUse) {
  struct Case {
    const char* what;
    std::function<void(network::NetworkAdapter&)> change;
  };
  const Case cases[] = {
      {"adapter", [](auto& a) { a.id = "wlan0|192.168.1.20"; }},
      {"mask", [](auto& a) { a.netmask = 0xFFFF0000; }},
      {"network", [](auto& a) { a.network_id = "{00000000-0000-0000-0000-000000000000}|192.168.1.0/24"; }},
      {"category", [](auto& a) { a.category = "Öffentlich"; }},
      {"profile", [](auto& a) { a.profile_resolved = false; }},
  };
  // Every round changes one field of a copy, so a refusal can be put down to that field. The
  // second consume uses the unchanged adapter and still fails, because the mismatch has already
  // used the token up.
  for (const auto& c : cases) {
    auto token = network_token(home_);
    auto other = home_;
    c.change(other);
    EXPECT_FALSE(consume_network_approval(*state_, token, other)) << c.what;
    EXPECT_FALSE(consume_network_approval(*state_, token, home_)) << c.what;
  }
  auto token = network_token(home_);
  // A wrong text costs the slot just as a wrong network does: the real token is refused right
  // after it.
  EXPECT_FALSE(consume_network_approval(*state_, "wrong", home_));
  EXPECT_FALSE(consume_network_approval(*state_, token, home_));
}

TEST_F(ApprovalTest, BroadShareTokenMatchesFolderAndTimeAndWithoutTokenLeavesTheSlot) {
  auto token = broad_share_token("/home/anna");
  // Passing no token is not a try, so the slot stays filled and the same token is accepted below.
  // A wrong token would have emptied it.
  EXPECT_FALSE(consume_broad_share_approval(*state_, std::nullopt, "/home/anna"));
  clock_->advance(119'999ms);
  EXPECT_TRUE(consume_broad_share_approval(*state_, token, "/home/anna"));

  token = broad_share_token("/home/anna");
  // Folders are compared as text: the trailing slash names the same folder but does not match, and
  // the try uses up the token for the right spelling too.
  EXPECT_FALSE(consume_broad_share_approval(*state_, token, "/home/anna/"));
  EXPECT_FALSE(consume_broad_share_approval(*state_, token, "/home/anna"));

  token = broad_share_token("/home/anna");
  clock_->advance(120s);
  EXPECT_FALSE(consume_broad_share_approval(*state_, token, "/home/anna"));
}

TEST(NetworkTrustTest, OnlyResolvedNetworksWithMatchingIdAndCategoryAreTrusted) {
  auto adapter = private_adapter("eth0", "Privat");
  auto entry = [&](std::string id, std::string category) {
    return settings::TrustedNetwork{std::move(id), "Heimnetz", std::move(category), std::nullopt};
  };
  struct Case {
    std::vector<settings::TrustedNetwork> list;
    network::NetworkAdapter adapter;
    bool trusted;
  };
  // These two are given entries that match them in id and category, so their refusal must come
  // from the adapter itself: one has the category "Unbekannt", the other an unresolved profile.
  auto unknown = private_adapter("eth0", "Unbekannt");
  auto unresolved = private_adapter("eth0", "Privat", false);
  // The category is compared with its case, so "privat" does not match "Privat". The row with
  // "other" in front shows that the search goes on past an entry that does not match.
  const Case cases[] = {
      {{}, adapter, false},
      {{entry(adapter.network_id, "Privat")}, adapter, true},
      {{entry(adapter.network_id, "privat")}, adapter, false},
      {{entry(adapter.network_id, "Öffentlich")}, adapter, false},
      {{entry("other", "Privat"), entry(adapter.network_id, "Privat")}, adapter, true},
      {{entry(unknown.network_id, "Unbekannt")}, unknown, false},
      {{entry(unresolved.network_id, "Privat")}, unresolved, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    settings::AppSettings settings;
    settings.trusted_networks = cases[i].list;
    EXPECT_EQ(is_network_trusted(settings, cases[i].adapter), cases[i].trusted) << i;
  }
}

TEST_F(ApprovalTest, TrustedNetworkSaveMovesTheEntryToTheEndAndStoresIt) {
  settings::AppSettings settings;
  // The network to be saved stands first, with an old name and no time, so that a move to the end,
  // the new name and the added time all show in the result.
  settings.trusted_networks = {{home_.network_id, "alt", "Privat", std::nullopt},
                               {"other", "Büro", "Privat", std::nullopt}};
  // The last second of January 2026 in UTC, so a shift by a time zone would show in the stored
  // text.
  const WallTime now{std::chrono::seconds{1'769'903'999}};
  auto stored = save_trusted_network(settings_path(), settings, home_, now, NetworkTrust::listed);
  // The outer check is for an error, the inner one for settings being there at all; both must hold
  // before the double dereference below.
  ASSERT_TRUE(stored);
  ASSERT_TRUE(*stored);
  ASSERT_EQ((*stored)->trusted_networks.size(), 2u);
  EXPECT_EQ((*stored)->trusted_networks[0].id, "other");
  EXPECT_EQ((*stored)->trusted_networks[1],
            (settings::TrustedNetwork{home_.network_id, "Heimnetz", "Privat", "2026-01-31T23:59:59+00:00"}));
  EXPECT_EQ(settings::load_settings(settings_path()).settings, **stored);
}

TEST_F(ApprovalTest, FailedSaveOfAnApprovedNetworkFailsTheStartAndIsLoggedWithItsCause) {
  auto& log = mirn::testing::recording_log();
  log.take();
  // A plain file stands where the path needs a folder, so the write fails with errno 20 whatever
  // rights the test runs with.
  std::ofstream(folder_.path() + "/file") << "x";
  auto stored = save_trusted_network(std::filesystem::path(folder_.path()) / "file/settings.json", {}, home_,
                                     clock_->wall_now(), NetworkTrust::approved);
  ASSERT_FALSE(stored);
  EXPECT_EQ(serialize_command_error(stored.error()),
            R"({"code":"SETTINGS_SAVE_FAILED","message":"Das bestätigte Netzwerk konnte nicht gespeichert werden.",)"
            R"("context":null})");
  auto lines = log.take();
  // The cause is logged first, by the write, and then the failed command. The error for the page
  // names no cause, so the first line is where it can be found.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "settings file not written operation=\"trusted network save\" cause=\"Not a directory (errno 20)\"");
  EXPECT_THAT(lines[1].text, ::testing::EndsWith("error_code=SettingsSaveFailed operation=\"trusted network save\""));
}

TEST_F(ApprovalTest, FailedRenewalOfAListedNetworkIsLoggedAndLetsTheStartGoOn) {
  auto& log = mirn::testing::recording_log();
  log.take();
  std::ofstream(folder_.path() + "/file") << "x";
  auto stored = save_trusted_network(std::filesystem::path(folder_.path()) / "file/settings.json", {}, home_,
                                     clock_->wall_now(), NetworkTrust::listed);
  // For a network that is already listed, the failed write is no error: the result is a success
  // without settings, and one warning takes the place of the two lines above.
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::nullopt);
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text,
            "settings file not written operation=\"trusted network renewal\" cause=\"Not a directory (errno 20)\"");
}

}  // namespace
}  // namespace mirn::app::testing
