/*
 * Checks how recorded rules and the firewall's own answer become one status with a detail text.
 * judge_firewall_rules compares the records with the expected path and port;
 * confirm_firewall_status then lets the firewall's answer overrule that judgement, and
 * unrecorded_firewall_status covers the case without a record. check_firewall_status_in goes from
 * a collection to the status in one call, here with preset answers. The store tests at the end run
 * check_firewall_status on the fixture's file and compare the JSON made from the result.
 */
#include "network/firewall_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/network_records.h"
#include "firewall_store_fixture.h"

namespace mirn::network {
namespace {

constexpr std::string_view kPath = "/opt/mirn/mirn";
// One text serves for every deviation, so it does not tell which field differs. The outdated
// answer of the firewall leads to it as well.
constexpr std::string_view kMismatch =
    "Die vorhandenen Firewallregeln passen nicht vollständig zu Programmpfad, Port und Sicherheitsumfang.";

// The baseline that is judged as configured for kPath and port 8765. The cases below mostly change
// a single field of it, so a negative result can be traced to that field.
FirewallRuleRecord expected_record() {
  return FirewallRuleRecord{.name = "MIRN Local Transfer",
                            .application_name = std::string(kPath),
                            .local_ports = "8765",
                            .remote_addresses = "LocalSubnet",
                            .protocol = 6,
                            .profiles = 2147483647,
                            .edge_traversal_options = 0,
                            .inbound = true,
                            .allow = true,
                            .enabled = true};
}

// Starts from a fresh baseline on each call, so cases cannot affect one another. The edit has to
// take the record by reference, or its change is lost.
template <typename Edit>
FirewallRuleRecord edited(Edit edit) {
  auto record = expected_record();
  edit(record);
  return record;
}

// The rules compare differently by field: the path minds letter case, the remote addresses do not.
// Ports are compared as text, so 08765 is a mismatch although it is read as 8765. Two correct
// rules fail where one passes, and the SKEV name fails even with all other fields right.
TEST(FirewallStatus, JudgesTheRulesAgainstTheExpectedOne) {
  struct Case {
    const char* what;
    std::vector<FirewallRuleRecord> records;
    bool configured;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"expected", {expected_record()}, true, 8765},
      // Linux paths that differ in letter case name different files.
      {"path case", {edited([](auto& r) { r.application_name = "/OPT/mirn/MIRN"; })}, false, 8765},
      {"one letter", {edited([](auto& r) { r.application_name = "/opt/mirn/Mirn"; })}, false, 8765},
      {"subnet case", {edited([](auto& r) { r.remote_addresses = "localsubnet"; })}, true, 8765},
      {"two correct", {expected_record(), expected_record()}, false, 8765},
      {"legacy", {edited([](auto& r) { r.name = "SKEV Local Transfer"; })}, false, 8765},
      {"leading zero", {edited([](auto& r) { r.local_ports = "08765"; })}, false, 8765},
      {"range", {edited([](auto& r) { r.local_ports = "8765-8766"; })}, false, std::nullopt},
      {"other path", {edited([](auto& r) { r.application_name = "/opt/other"; })}, false, 8765},
      {"disabled", {edited([](auto& r) { r.enabled = false; })}, false, 8765},
      {"edge traversal", {edited([](auto& r) { r.edge_traversal_options = 1; })}, false, 8765},
      {"udp", {edited([](auto& r) { r.protocol = 17; })}, false, 8765},
      {"some profiles", {edited([](auto& r) { r.profiles = 1; })}, false, 8765},
      {"outbound", {edited([](auto& r) { r.inbound = false; })}, false, 8765},
      {"block", {edited([](auto& r) { r.allow = false; })}, false, 8765},
  };
  for (const auto& c : cases) {
    auto status = judge_firewall_rules(c.records, kPath, 8765);
    EXPECT_EQ(status.configured, c.configured) << c.what;
    // The port is read from the record and not taken from the expected value: the range 8765-8766
    // is no single number and gives no port at all.
    EXPECT_EQ(status.port, c.port) << c.what;
    // The path is the one found in the first record, even when it is wrong, so /opt/other is
    // reported as it stands and not replaced by kPath.
    EXPECT_EQ(status.program_path, c.records.front().application_name) << c.what;
    EXPECT_EQ(status.detail,
              c.configured ? "Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet." : std::string(kMismatch))
        << c.what;
  }
}

// Applied, not_needed and unconfirmed leave a matching record configured; the other answers in the
// table turn it off. For unconfirmed the manager name picks the text: with firewalld the rule is
// said to be set up there, with an empty name no active firewall is said to block the port.
TEST(FirewallStatus, WhatTheFirewallSaysDecides) {
  using platform::FirewallRuleEffect;
  struct Case {
    FirewallRuleEffect effect;
    const char* manager;
    const char* chain;
    bool configured;
    std::string detail;
  } cases[] = {
      {FirewallRuleEffect::applied, "ufw", "", true, "Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet."},
      {FirewallRuleEffect::not_needed, "", "", true,
       "Keine aktive Firewall blockiert TCP-Port 8765; eine Firewallregel ist nicht nötig."},
      {FirewallRuleEffect::unconfirmed, "firewalld", "", true,
       "Laut Eintrag ist die Firewallregel für MIRN und TCP-Port 8765 in firewalld eingerichtet; ohne "
       "Administratorrechte ließ sich das nicht bestätigen."},
      {FirewallRuleEffect::unconfirmed, "", "", true,
       "Laut Eintrag blockiert keine aktive Firewall TCP-Port 8765; ohne Administratorrechte ließ sich das nicht "
       "bestätigen."},
      {FirewallRuleEffect::missing, "ufw", "", false, "Die Firewallregel für MIRN und TCP-Port 8765 fehlt in ufw."},
      {FirewallRuleEffect::manager_stopped, "firewalld", "", false,
       "Die Firewallregel wurde in firewalld eingerichtet, firewalld ist aber nicht mehr aktiv."},
      {FirewallRuleEffect::manager_appeared, "ufw", "", false,
       "Beim Einrichten war keine Firewall aktiv; jetzt ist ufw aktiv, die Firewallregel muss neu eingerichtet "
       "werden."},
      {FirewallRuleEffect::blocked, "", "inet filter input", false,
       "Die fremde Firewallkette inet filter input verwirft eingehende Verbindungen; MIRN ändert keine fremden "
       "Firewallregeln."},
      {FirewallRuleEffect::outdated, "", "", false, std::string(kMismatch)},
  };
  for (const auto& c : cases) {
    // Each case starts from a record that is judged as configured, so a negative result can only
    // come from the firewall's answer.
    auto judged = judge_firewall_rules({expected_record()}, kPath, 8765);
    auto status = confirm_firewall_status(judged, {c.effect, c.manager, c.chain}, 8765);
    EXPECT_EQ(status.configured, c.configured) << c.detail;
    EXPECT_EQ(status.detail, c.detail);
    // Path and port come from the judgement and survive even when the answer turns configured off.
    EXPECT_EQ(status.program_path, std::string(kPath)) << c.detail;
    EXPECT_EQ(status.port, 8765) << c.detail;
    // A record that found nothing to filter set nothing up.
    const bool nothing_filters = c.effect == FirewallRuleEffect::not_needed ||
                                 (c.effect == FirewallRuleEffect::unconfirmed && std::string_view(c.manager).empty());
    // Unconfirmed falls on both sides: with firewalld as manager a rule is needed, with an empty
    // manager it is not.
    EXPECT_EQ(status.rule_needed, !nothing_filters) << c.detail;
  }
}

// Without a record, unconfirmed is not enough for configured, whereas a matching record with the
// same answer is. The text for missing does not name the manager here, so firewalld, ufw and an
// empty name give the same sentence.
TEST(FirewallStatus, WithoutARuleWhatTheFirewallSaysDecidesWhetherOneIsNeeded) {
  using platform::FirewallRuleEffect;
  struct Case {
    FirewallRuleEffect effect;
    const char* manager;
    const char* chain;
    bool configured;
    std::string detail;
  } cases[] = {
      {FirewallRuleEffect::not_needed, "", "", true,
       "Keine aktive Firewall blockiert TCP-Port 8765; eine Firewallregel ist nicht nötig."},
      {FirewallRuleEffect::unconfirmed, "", "", false,
       "Weder firewalld noch ufw ist aktiv; ob eine andere Firewall TCP-Port 8765 blockiert, ließ sich ohne "
       "Administratorrechte nicht prüfen."},
      {FirewallRuleEffect::missing, "firewalld", "", false, "Keine passende Firewallregel gefunden."},
      {FirewallRuleEffect::missing, "ufw", "", false, "Keine passende Firewallregel gefunden."},
      // The test store alone, which stands for the whole firewall.
      {FirewallRuleEffect::missing, "", "", false, "Keine passende Firewallregel gefunden."},
      {FirewallRuleEffect::blocked, "", "ip guard in", false,
       "Die fremde Firewallkette ip guard in verwirft eingehende Verbindungen; MIRN ändert keine fremden "
       "Firewallregeln."},
  };
  for (const auto& c : cases) {
    auto status = unrecorded_firewall_status({c.effect, c.manager, c.chain}, 8765);
    EXPECT_EQ(status.configured, c.configured) << c.detail;
    EXPECT_EQ(status.detail, c.detail);
    // Only a port that nothing filters needs no rule; one that may be filtered may need one.
    EXPECT_EQ(status.rule_needed, !c.configured) << c.detail;
    // Path and port describe a recorded rule, so without one they stay empty even when the port is
    // known to be free.
    EXPECT_EQ(status.program_path, std::nullopt) << c.detail;
    EXPECT_EQ(status.port, std::nullopt) << c.detail;
  }
}

// A firewall that answers as it is told.
class AnsweringCollection final : public platform::FirewallRuleCollection {
 public:
  std::vector<platform::FirewallRule> rules;
  // Both check and check_without_rule return this, so the presence of a rule is the only thing
  // that can make two cases with the same answer and missing program differ.
  std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> answer;
  std::optional<std::string> missing;

  [[nodiscard]] std::expected<std::vector<platform::FirewallRule>, platform::FirewallStatusCode> enumerate() override {
    return rules;
  }
  // Add and remove fail and leave the rules alone, as a status check has no need to change them.
  [[nodiscard]] std::expected<void, platform::FirewallStatusCode> add(const platform::FirewallRule&) override {
    return std::unexpected(platform::kFirewallManagerFailed);
  }
  [[nodiscard]] std::expected<void, platform::FirewallStatusCode> remove(std::string_view) override {
    return std::unexpected(platform::kFirewallManagerFailed);
  }
  [[nodiscard]] std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> check(
      const platform::FirewallRule&) override {
    return answer;
  }
  [[nodiscard]] std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> check_without_rule() override {
    return answer;
  }
  std::optional<std::string> missing_program() override { return missing; }
};

TEST(FirewallStatus, AFirewallThatCouldNotBeReadForWantOfAProgramNamesIt) {
  using platform::FirewallRuleEffect;
  // Expected whether the answer is an error or merely unconfirmed, and with or without a recorded
  // rule: the missing program is named in all of these cases.
  const std::string names_nft =
      "Weder firewalld noch ufw ist aktiv, und das Programm nft fehlt: ohne nft lässt sich nicht prüfen, ob eine "
      "Firewall TCP-Port 8765 blockiert. Bitte nftables installieren.";
  // The expected rule, recorded when nothing needed one.
  auto recorded = test::named_rule("MIRN Local Transfer");
  recorded.application.manager = platform::FirewallManager::none;
  // This code appears in the last case as 0x8007001F. With no program missing, the same error
  // gives two results: without a rule it is reported as no matching rule found, with a recorded
  // rule as a status that could not be checked.
  const std::unexpected<platform::FirewallStatusCode> unreadable(platform::kFirewallManagerFailed);
  struct Case {
    const char* what;
    std::vector<platform::FirewallRule> rules;
    std::expected<platform::FirewallRuleCheck, platform::FirewallStatusCode> answer;
    std::optional<std::string> missing;
    std::string detail;
  } cases[] = {
      {"no rule, the ruleset unreadable", {}, unreadable, "nft", names_nft},
      {"no rule, the ruleset out of reach without rights",
       {},
       platform::FirewallRuleCheck{FirewallRuleEffect::unconfirmed, {}, {}},
       "nft",
       names_nft},
      {"no rule, the ruleset unreadable, no program missing",
       {},
       unreadable,
       std::nullopt,
       "Keine passende Firewallregel gefunden."},
      {"no rule, a manager filters",
       {},
       platform::FirewallRuleCheck{FirewallRuleEffect::missing, "ufw", {}},
       std::nullopt,
       "Keine passende Firewallregel gefunden."},
      {"a recorded rule, the ruleset unreadable", {recorded}, unreadable, "nft", names_nft},
      {"a recorded rule, the ruleset unreadable, no program missing",
       {recorded},
       unreadable,
       std::nullopt,
       "Firewallstatus konnte nicht geprüft werden: Die Firewallregel konnte bei der Firewall nicht geprüft werden "
       "(Systemfehler 0x8007001F)."},
  };
  for (const auto& c : cases) {
    AnsweringCollection collection;
    collection.rules = c.rules;
    collection.answer = c.answer;
    collection.missing = c.missing;
    auto status = check_firewall_status_in(collection, kPath, 8765);
    EXPECT_FALSE(status.configured) << c.what;
    EXPECT_EQ(status.detail, c.detail) << c.what;
    // None of these answers shows that nothing filters the port, so the need for a rule stays open
    // and is reported as true.
    EXPECT_TRUE(status.rule_needed) << c.what;
  }
}

// One leading plus and leading zeros are accepted, but the whole text must be digits otherwise,
// with at least one of them. The value 65536 must be refused and not wrap to 0 in 16 bits, and
// 99999999999 does not even fit in 32 bits, so overflow has to be caught while reading.
TEST(FirewallStatus, PortTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {{"8765", 8765},
               {"+8765", 8765},
               {"08765", 8765},
               {"65535", 65535},
               {"0", 0},
               {"65536", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"-1", std::nullopt},
               {"8a", std::nullopt},
               {"++1", std::nullopt},
               {" 1", std::nullopt},
               {"99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << c.text;
}

class FirewallStatusStoreTest : public test::FirewallStoreTest {};

// Nothing is seeded, and the absent values must appear as null instead of being left out. The text
// comparison also fixes the order of the keys: programPath before detail is not alphabetical, so
// the JSON has to keep the order of insertion.
TEST_F(FirewallStatusStoreTest, EmptyStore) {
  EXPECT_EQ(app::firewall_status_to_json(check_firewall_status(8765)).dump(),
            R"({"configured":false,"programPath":null,"port":null,"detail":"Keine passende Firewallregel gefunden.",)"
            R"("ruleNeeded":true})");
}

TEST_F(FirewallStatusStoreTest, ExpectedRuleForThisProgram) {
  auto path = current_program_path();
  ASSERT_TRUE(path);
  auto rule = test::named_rule("MIRN Local Transfer");
  // check_firewall_status is given only the port and compares with the path of the running
  // program, so the rule must carry the path of this test binary.
  rule.application_name = *path;
  // The unrelated rule comes first on purpose: it must neither count as a second rule nor supply
  // the reported path.
  seed({test::named_rule("Other"), rule});
  auto status = check_firewall_status(8765);
  EXPECT_TRUE(status.configured);
  // The path is pasted into the expected text unescaped, which matches the dump as long as it
  // holds no quotes or backslashes.
  EXPECT_EQ(
      app::firewall_status_to_json(status).dump(),
      R"({"configured":true,"programPath":")" + *path +
          R"(","port":8765,"detail":"Firewallregel ist für MIRN und TCP-Port 8765 eingerichtet.","ruleNeeded":true})");
}

TEST_F(FirewallStatusStoreTest, UnreadableStoreBecomesTheDetail) {
  // A directory in place of the file makes the reading fail with the same code as broken content.
  // The failure does not leave the function as an error: it becomes an unconfigured status whose
  // detail puts a prefix before the reading's own message.
  std::filesystem::create_directory(store_file());
  auto status = check_firewall_status(8765);
  EXPECT_FALSE(status.configured);
  EXPECT_EQ(status.detail,
            "Firewallstatus konnte nicht geprüft werden: Die Firewallregeln konnten nicht aufgezählt werden "
            "(Systemfehler 0x8007000D).");
}

}  // namespace
}  // namespace mirn::network
