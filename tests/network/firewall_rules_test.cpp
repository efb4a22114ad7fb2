/*
 * Checks how firewall rules are read, removed and stored, first against an in-memory collection
 * and then against a record file on disk. The in-memory collection counts calls, so the removal
 * loop can be checked pass by pass, including its limit. The file tests write through add, remove
 * or seed and then compare what is read back. Both kinds of collection go through the same
 * read_firewall_rules, which turns a status code into a sentence with eight hex digits. The last
 * tests cover which location is chosen and which folder permissions and links the store accepts.
 */
#include "network/firewall_rules.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "firewall_store_fixture.h"

namespace mirn::network {
namespace {

using test::named_rule;

// Counts the calls the removal makes.
class CountingCollection final : public platform::FirewallRuleCollection {
 public:
  std::vector<platform::FirewallRule> rules;
  int enumerations = 0;
  int removals = 0;
  bool keep_rules = false;  // Remove reports success but the rule stays

  [[nodiscard]] std::expected<std::vector<platform::FirewallRule>, platform::FirewallStatusCode> enumerate() override {
    ++enumerations;
    // Hands out a copy, so a list that a caller is walking stays valid while remove erases from
    // the member.
    return rules;
  }
  [[nodiscard]] std::expected<void, platform::FirewallStatusCode> add(const platform::FirewallRule& rule) override {
    rules.push_back(rule);
    return {};
  }
  // Erases the first exact match only and returns at once, because erase invalidates the iterator.
  // Duplicates therefore need one call each, and unlike the file store this comparison minds
  // letter case.
  [[nodiscard]] std::expected<void, platform::FirewallStatusCode> remove(std::string_view name) override {
    ++removals;
    if (keep_rules) return {};
    for (auto it = rules.begin(); it != rules.end(); ++it) {
      if (it->name == name) {
        rules.erase(it);
        return {};
      }
    }
    return std::unexpected(platform::kFirewallRuleNotFound);
  }
  [[nodiscard]] std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> check(
      const platform::FirewallRule&) override {
    return platform::FirewallRuleCheck{platform::FirewallRuleEffect::applied, {}, {}};
  }
  [[nodiscard]] std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> check_without_rule() override {
    return platform::FirewallRuleCheck{platform::FirewallRuleEffect::missing, {}, {}};
  }
  std::optional<std::string> missing_program() override { return std::nullopt; }
};

// Ä and ä count as equal, so the folding goes beyond ASCII, but straße and STRASSE differ: one
// letter is not expanded into two.
TEST(FirewallRules, NamesCompareIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"MIRN Local Transfer", "mirn local transfer", true},
      {"MIRN Local Transfer", "MIRN Local Transfer 2", false},
      {"/opt/Mirn/ÄPP", "/opt/mirn/äpp", true},
      {"straße", "STRASSE", false},
      {"LocalSubnet", "localsubnet", true},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(names_equal_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(FirewallRules, ErrorTextsAlwaysHaveEightDigits) {
  EXPECT_EQ(firewall_error_text("X", 0), "X (Systemfehler 0x00000000).");
  EXPECT_EQ(firewall_error_text("X", 0x80004003), "X (Systemfehler 0x80004003).");
}

TEST(FirewallRules, ReadsOnlyTheProgramsRulesInOrder) {
  CountingCollection collection;
  // The name ending in 2 must not pass as a prefix match, while the lower-case name must pass and
  // keep its stored spelling.
  collection.rules = {named_rule("Other"), named_rule("SKEV Local Transfer"), named_rule("MIRN Local Transfer 2"),
                      named_rule("mirn local transfer")};
  auto records = read_firewall_rules(collection);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].name, "SKEV Local Transfer");
  EXPECT_EQ((*records)[1].name, "mirn local transfer");
  EXPECT_TRUE((*records)[1].inbound && (*records)[1].allow && (*records)[1].enabled);
}

TEST(FirewallRules, RemovalReadsAgainAfterEveryRemove) {
  CountingCollection none;
  none.rules = {named_rule("Other")};
  EXPECT_TRUE(remove_firewall_rules(none));
  // Without a matching rule the collection is only read; remove is not called on the chance that
  // something is there.
  EXPECT_EQ(none.removals, 0);

  CountingCollection two;
  two.rules = {named_rule("MIRN Local Transfer"), named_rule("Other"), named_rule("SKEV Local Transfer")};
  EXPECT_TRUE(remove_firewall_rules(two));
  EXPECT_EQ(two.removals, 2);
  // Two rules take three readings: two passes that each remove one, and a last one that finds
  // nothing left and ends the loop with success.
  EXPECT_EQ(two.enumerations, 3);
  EXPECT_EQ(two.rules, std::vector{named_rule("Other")});
}

TEST(FirewallRules, RemovalStopsAfterSixtyFourPasses) {
  CountingCollection exactly_64;
  // The limit counts readings, not leftover rules. The 64 passes are used up by 64 removals, so no
  // reading is left to confirm that the list is empty, and the result is an error although nothing
  // remains.
  exactly_64.rules.assign(64, named_rule("MIRN Local Transfer"));
  auto result = remove_firewall_rules(exactly_64);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Zu viele gleichnamige MIRN-Firewallregeln wurden gefunden.");
  EXPECT_TRUE(exactly_64.rules.empty());
  EXPECT_EQ(exactly_64.enumerations, 64);

  CountingCollection stuck;
  // Remove claims success without effect, so without the limit the loop would read and remove the
  // same rule forever.
  stuck.keep_rules = true;
  stuck.rules = {named_rule("MIRN Local Transfer")};
  EXPECT_FALSE(remove_firewall_rules(stuck));
  EXPECT_EQ(stuck.removals, 64);
}

class FirewallRecordFileTest : public test::FirewallStoreTest {};

TEST_F(FirewallRecordFileTest, StoreKeepsEveryPropertyAndRemovesIgnoringCase) {
  auto collection = open_firewall_rule_collection();
  ASSERT_TRUE(collection);
  auto full = named_rule("Other");
  full.description = "Beschreibung";
  // A rule that counts as configured has protocol 6 and is inbound, allowing and enabled. Values
  // that depart from this show a field that was dropped on writing or replaced by a default on
  // reading.
  full.protocol = 17;
  full.profiles = 4;
  full.direction = platform::kFirewallDirectionOut;
  full.action = platform::kFirewallActionBlock;
  full.enabled = false;
  full.edge_traversal_options = 2;
  ASSERT_TRUE((*collection)->add(full));
  ASSERT_TRUE((*collection)->add(named_rule("MIRN Local Transfer")));
  EXPECT_EQ(stored(), (std::vector{full, named_rule("MIRN Local Transfer")}));

  // What a firewall manager did is kept as well.
  auto managed = named_rule("Managed");
  // The two rules split the data between them: one fills the zone and source lists, the other the
  // blocking chain, so empty and filled fields both make the round trip.
  managed.application = {platform::FirewallManager::firewalld, {"home", "public"}, {"10.0.0.0/8"}, ""};
  auto blocked = named_rule("Blocked");
  blocked.application = {platform::FirewallManager::blocked, {}, {}, "inet filter input"};
  // This replaces the file behind the collection opened above. The remove below has to see the new
  // content, so the collection must not work from a copy taken when it was opened.
  seed({full, managed, blocked, named_rule("MIRN Local Transfer")});
  EXPECT_EQ(stored(), (std::vector{full, managed, blocked, named_rule("MIRN Local Transfer")}));

  ASSERT_TRUE((*collection)->remove("mirn LOCAL transfer"));
  EXPECT_EQ(stored(), (std::vector{full, managed, blocked}));
  auto missing = (*collection)->remove("MIRN Local Transfer");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::kFirewallRuleNotFound);
}

TEST_F(FirewallRecordFileTest, RecordsOfEarlierVersionsNameTheirOwnTable) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read. The record has no manager, zones, sources or blockingChain.
  std::ofstream(store_file()) << R"([{"name": "MIRN Local Transfer", "description": "", "applicationName": "/p",
    "localPorts": "8765", "remoteAddresses": "LocalSubnet", "protocol": 6, "profiles": 2147483647,
    "direction": 1, "action": 1, "enabled": true, "edgeTraversalOptions": 0}])";
  auto rules = platform::read_firewall_record_file(store_file());
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ(rules->front().application.manager, platform::FirewallManager::own_table);

  // A manager that is present but unknown is invalid data; only an absent one falls back to
  // own_table.
  std::ofstream(store_file()) << R"([{"name": "x", "description": "", "applicationName": "/p", "localPorts": "1",
    "remoteAddresses": "", "protocol": 6, "profiles": 1, "direction": 1, "action": 1, "enabled": true,
    "edgeTraversalOptions": 0, "manager": "iptables", "zones": [], "sources": [], "blockingChain": ""}])";
  EXPECT_EQ(platform::read_firewall_record_file(store_file()), std::unexpected(platform::kFirewallInvalidData));
}

TEST_F(FirewallRecordFileTest, BrokenOrLinkedStoreFailsTheReading) {
  // Well-formed JSON whose name is a number, so the type check fails and not the parser.
  std::ofstream(store_file()) << "[{\"name\": 1}]";
  auto collection = open_firewall_rule_collection();
  auto broken = read_firewall_rules(**collection);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Die Firewallregeln konnten nicht aufgezählt werden (Systemfehler 0x8007000D).");

  // The link leads to the same broken content, yet the code changes from 0x8007000D to 0x80070028:
  // the link is refused before the content matters.
  std::filesystem::rename(store_file(), dir_.path() / "elsewhere.json");
  std::filesystem::create_symlink(dir_.path() / "elsewhere.json", store_file());
  auto linked = read_firewall_rules(**collection);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Die Firewallregeln konnten nicht aufgezählt werden (Systemfehler 0x80070028).");
}

TEST_F(FirewallRecordFileTest, PkexecChildIgnoresTheTestStoreVariables) {
  EXPECT_EQ(platform::firewall_store_location().record_file, store_file());
  EXPECT_FALSE(platform::firewall_store_location().managers);
  setenv(platform::kFirewallTestManagersVariable, "1", 1);
  EXPECT_TRUE(platform::firewall_store_location().managers);
  // With PKEXEC_UID set, the location switches to the system file even though the test variables
  // are still set.
  setenv("PKEXEC_UID", "1000", 1);
  auto location = platform::firewall_store_location();
  // The environment belongs to the whole process, so both variables are cleared before the result
  // is judged and cannot reach later tests.
  unsetenv("PKEXEC_UID");
  unsetenv(platform::kFirewallTestManagersVariable);
  EXPECT_EQ(location.record_file, platform::kFirewallSystemFile);
  EXPECT_TRUE(location.system);
  EXPECT_TRUE(location.managers);
}

TEST_F(FirewallRecordFileTest, SystemFolderIsRootsAndReadableByEveryone) {
  if (geteuid() != 0) GTEST_SKIP() << "the system folder belongs to root";
  namespace fs = std::filesystem;
  const auto folder = dir_.path() / "system";
  const platform::FirewallStoreLocation location{folder / "firewall-rules.json", true, false};
  auto store = platform::open_firewall_store(location, names_equal_ignore_case);

  // A umask of 077 would turn 0755 into 0700 and 0644 into 0600, so the expected modes appear only
  // if the store sets them itself. The old mask is restored before the assertion, which may leave
  // the test.
  mode_t previous = umask(077);
  auto added = store->add(named_rule("MIRN Local Transfer"));
  umask(previous);
  ASSERT_TRUE(added);
  EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(location.record_file).permissions(), static_cast<fs::perms>(0644));

  // A folder that everyone may write to is refused, even though the store created it.
  fs::permissions(folder, static_cast<fs::perms>(0777));
  EXPECT_EQ(store->add(named_rule("x")), std::unexpected(platform::kFirewallUnsafeStore));

  // The mode is put back first, so that the next refusal can only come from the link.
  fs::permissions(folder, static_cast<fs::perms>(0755));
  fs::rename(folder, dir_.path() / "real");
  fs::create_directory_symlink(dir_.path() / "real", folder);
  EXPECT_EQ(store->add(named_rule("x")), std::unexpected(platform::kFirewallUnsafeStore));
  // Still one rule, so neither refused add wrote anything, not even through the link.
  EXPECT_EQ(platform::read_firewall_record_file(dir_.path() / "real" / "firewall-rules.json")->size(), 1u);
}

}  // namespace
}  // namespace mirn::network
