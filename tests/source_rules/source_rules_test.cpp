#include <fstream>
#include <span>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "source_rules/coroutine_form.h"
#include "source_rules/guide_references.h"
#include "source_rules/include_rules.h"

namespace mirn::source_rules {
namespace {

const std::filesystem::path kRepositoryRoot = MIRN_SOURCE_DIR;
const std::filesystem::path kSourceRoot = MIRN_SOURCE_DIR "/src";
const std::filesystem::path kRulesFile = MIRN_SOURCE_DIR "/cmake/include_rules.txt";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

IncludeRules house_rules() {
  auto rules = parse_include_rules(read_text(kRulesFile));
  EXPECT_TRUE(rules.has_value()) << "line " << rules.error().line << ": " << rules.error().text;
  return rules.value_or(IncludeRules{});
}

// An include from a source of `from`, and whether the rules allow it.
struct IncludeCase {
  std::string_view from;
  std::string_view included;
  bool allowed;
};

void expect_judged(const IncludeRules& rules, std::span<const IncludeCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(include_allowed(rules, c.from, c.included), c.allowed) << c.from << " -> " << c.included;
  }
}

TEST(IncludeRules, EverySourceOfSrcKeepsTheLayers) {
  const auto rules = house_rules();
  ASSERT_FALSE(rules.folders.empty());
  std::string report;
  for (const auto& violation : forbidden_includes(rules, kSourceRoot)) report += violation.describe() + "\n";
  EXPECT_EQ(report, "");
}

// The phone API's rooms stand on each other in one order: a room may see
// those below it, never one above it or beside it.
TEST(IncludeRules, TheApiRoomsSeeOnlyTheRoomsBelowThem) {
  const auto rules = house_rules();
  const IncludeCase cases[] = {
      {"service/api/common", "service/api/upload/upload_context.h", false},
      {"service/api/common", "service/api/upload/chunk/check_chunk.h", false},
      {"service/api/common", "service/api/download/download_routes.h", false},
      {"service/api/common", "service/api/phone_router.h", false},
      {"service/api/download", "service/api/upload/chunk/check_chunk.h", false},
      {"service/api/download", "service/api/upload/upload_context.h", false},
      {"service/api/download", "service/api/directory/list_downloads.h", false},
      {"service/api/download", "service/api/common/reply.h", true},
      {"service/api/directory", "service/api/download/download_routes.h", false},
      {"service/api/auth", "service/api/upload/chunk/check_chunk.h", false},
      {"service/api/auth", "service/api/upload/upload_context.h", false},
      {"service/api/auth", "service/api/phone_router.h", true},
      {"service/api/auth", "service/api/common/reply.h", true},
      {"service/api/upload", "service/api/upload/chunk/check_chunk.h", false},
      {"service/api/upload", "service/api/auth/session_check.h", false},
      {"service/api/upload", "service/api/guard_services.h", false},
      {"service/api/upload/chunk", "service/api/upload/upload_context.h", true},
      {"service/api/upload/chunk", "service/api/common/reply.h", true},
      {"service/api/upload/chunk", "service/api/phone_router.h", false},
      {"service/api", "service/api/upload/chunk/admit_chunk.h", true},
      {"service/api/assets", "service/api/common/reply.h", false},
  };
  expect_judged(rules, cases);
}

TEST(IncludeRules, TheDeepestLineAndTheLongestRuleDecide) {
  const auto rules = parse_include_rules(
      "platform\n"
      "service   +service/state +platform -service/api  # the run loop\n"
      "service/api  +service/state +platform\n"
      "app       +service -service/api +platform -app/shell\n"
      "app/shell +app +platform\n");
  ASSERT_TRUE(rules.has_value());
  const IncludeCase cases[] = {
      {"platform", "platform/fs_folder.h", true},
      {"platform", "service/state/x.h", false},
      {"service", "service/state/x.h", true},
      {"service", "service/run_loop.h", true},
      {"service", "service/api/router.h", false},
      {"service/state", "service/api/router.h", false},
      {"service/api/upload", "service/api/common/x.h", true},
      {"service/api", "service/run_loop.h", false},
      {"app/commands", "service/startup/start.h", true},
      {"app/commands", "service/api/router.h", false},
      {"app/commands", "app/shell/tray/tray_icon.h", false},
      {"app/shell/tray", "app/page_events/event_batcher.h", true},
      {"app/shell/tray", "service/state/x.h", false},
      {"app/state", "app_state_neighbour.h", true},
      {"tools", "platform/fs_folder.h", false},
      // Judged by the folder the path names once resolved.
      {"service", "service/state/../api/router.h", false},
      {"service", "service/api/../state/x.h", true},
      {"service/api", "./service/state/x.h", true},
      {"app/commands", "../service/startup/start.h", false},
      {"service", "service/../../service/state/x.h", false},
  };
  expect_judged(*rules, cases);
}

TEST(IncludeRules, ForbiddenIncludesOfBothFormsAreReportedAsWritten) {
  const auto root = std::filesystem::temp_directory_path() / ("mirn-include-rules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "service");
  std::filesystem::create_directories(root / "app");
  std::ofstream(root / "service/loop.cpp") << "#include <vector>\n\n#include \"service/loop.h\"\n"
                                              "  #  include \"app/page_events/records.h\"\n"
                                              "#include <boost/asio.hpp>\n"
                                              "#include <service/loop.h>\n"
                                              "#include <app/window/records.h>\n"
                                              "#include \"service/../app/window/records.h\"\n";
  std::ofstream(root / "app/state.cpp") << "#include \"service/loop.h\"\n#include <service/loop.h>\n";
  const auto rules = parse_include_rules("service\napp +service\n");
  ASSERT_TRUE(rules.has_value());
  const auto violations = forbidden_includes(*rules, root);
  std::filesystem::remove_all(root);
  std::vector<std::string> described;
  for (const auto& violation : violations) described.push_back(violation.describe());
  const std::string rules_of_service = ", which the rules of service in cmake/include_rules.txt do not allow";
  EXPECT_THAT(described, ::testing::ElementsAre(
                             "src/service/loop.cpp:4 includes \"app/page_events/records.h\"" + rules_of_service,
                             "src/service/loop.cpp:7 includes <app/window/records.h>" + rules_of_service,
                             "src/service/loop.cpp:8 includes \"service/../app/window/records.h\"" + rules_of_service));
}

TEST(IncludeRules, ARuleWithoutItsSignIsRefused) {
  const auto rules = parse_include_rules("# layers\nservice +common\napp service\n");
  ASSERT_FALSE(rules.has_value());
  EXPECT_EQ(rules.error().line, 3u);
}

TEST(CoroutineForm, EverySourceOfSrcAwaitsInTheHouseForm) {
  std::string report;
  for (const auto& await : awaits_out_of_form_in(kSourceRoot)) report += await.describe() + "\n";
  EXPECT_EQ(report, "");
}

TEST(CoroutineForm, EveryFormOutsideANamedLocalIsFound) {
  const std::string_view text =
      "auto a = co_await f(x);\n"                                                 // 1: fine
      "if (a) co_await g();\n"                                                    // 2: fine, in the body
      "if (co_await ready()) {}\n"                                                // 3: if
      "while (!(co_await more(1, 2))) {}\n"                                       // 4: while
      "switch (co_await kind()) {}\n"                                             // 5: switch
      "auto b = flag ? co_await h() : 0;\n"                                       // 6: ?:
      "// if (co_await in_a_comment())\n"                                         // 7: fine
      "auto c = \"if (co_await text) ? :\";\n"                                    // 8: fine
      "co_return co_await std::move(waiting);\n"                                  // 9: fine
      "for (auto& x : xs) { auto d = co_await one(x); }\n"                        // 10: fine
      "asio::steady_timer timer(co_await asio::this_coro::executor);\n"           // 11: initialiser
      "Record r{.x = co_await g()};\n"                                            // 12: initialiser
      "co_return Reply{co_await g(), 2};\n"                                       // 13: initialiser
      "const auto [error, size] = co_await read(buffer);\n"                       // 14: structured binding
      "auto& [e] = co_await timer.async_wait(token);\n"                           // 15: structured binding
      "auto e = co_await f(Options{.x = 1});\n"                                   // 16: argument object
      "co_await run([&] { work(); });\n"                                          // 17: argument object
      "auto [sender, receiver] = make_pair();\n"                                  // 18: fine
      "auto& [ok, value] = finished;\n"                                           // 19: fine
      "Reply reply = co_await router->handle(request);\n"                         // 20: fine
      "auto next = co_await (read_more() || wait_for_shutdown());\n"              // 21: fine
      "auto f = [&]() -> asio::awaitable<void> { co_await g(std::move(x)); };\n"  // 22: fine
      "(void)co_await timer.async_wait(token);\n"                                 // 23: void cast
      "f((void)x, co_await g());\n";                                              // 24: fine
  const auto found = awaits_out_of_form(text, "x.cpp");
  std::vector<std::pair<std::size_t, std::string_view>> where;
  for (const auto& await : found) where.emplace_back(await.line, std::string_view{await.where});
  using Found = std::pair<std::size_t, std::string_view>;
  EXPECT_THAT(where, ::testing::ElementsAre(Found{3, "if"}, Found{4, "while"}, Found{5, "switch"}, Found{6, "?:"},
                                            Found{11, "initialiser"}, Found{12, "initialiser"},
                                            Found{13, "initialiser"}, Found{14, "structured binding"},
                                            Found{15, "structured binding"}, Found{16, "argument object"},
                                            Found{17, "argument object"}, Found{23, "void cast"}));
}

TEST(GuideReferences, EveryPathAndNameTheGuidesQuoteIsInTheTree) {
  std::string report;
  for (const auto& stale : stale_guide_references(kRepositoryRoot)) report += stale.describe() + "\n";
  EXPECT_EQ(report, "");
}

TEST(GuideReferences, AGuideLeftBehindByAMoveOrARenameIsFound) {
  const auto root = std::filesystem::temp_directory_path() / ("mirn-guide-references-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "src/area/room");
  std::filesystem::create_directories(root / "tests/fuzz/seeds");
  std::ofstream(root / "src/area/room/kept.h")
      << "namespace room {\ninline constexpr int kKeptLimit = 1;\nvoid kept_step();\n}\n";
  std::ofstream(root / "README.md") << "`src/area/room/kept.h` and `area/room/kept.h` and `kept.h`\n"
                                       "`src/area/gone.h`, `tests/fuzz/seeds/<name>/` and `tests/gone/<name>/`\n"
                                       "`kKeptLimit`, `kept_step()`, `room::kKeptLimit` and `kGoneLimit`\n"
                                       "`ctest --preset ci`, `~/.config/gone`, `upload-offset`, `build/ci/bin/`\n"
                                       "```\n`fenced_gone.h` kGoneInAFence\n```\n";
  std::ofstream(root / "src/area/README.md") << "`room/kept.h`, `room/gone.h`, `gone.h`, `kGoneLimit::kKeptLimit`\n";
  const auto stale = stale_guide_references(root);
  std::filesystem::remove_all(root);
  std::vector<std::string> described;
  for (const auto& reference : stale) described.push_back(reference.describe());
  EXPECT_THAT(described,
              ::testing::ElementsAre(
                  "README.md:2: `src/area/gone.h`: no such path", "README.md:2: `tests/gone/<name>/`: no such path",
                  "README.md:3: `kGoneLimit`: named nowhere in the sources",
                  "src/area/README.md:1: `room/gone.h`: no such path", "src/area/README.md:1: `gone.h`: no such path",
                  "src/area/README.md:1: `kGoneLimit::kKeptLimit`: named nowhere in the sources"));
}

}  // namespace
}  // namespace mirn::source_rules
