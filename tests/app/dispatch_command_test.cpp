/*
 * Checks how a command gets from its name and argument text to one answer, and how errors look on
 * the wire and in the log. Unknown names, bad arguments, a missing app state and a dropped task
 * give shell errors, while a command's own failures are command errors with a code, a message and
 * a context. The tests after the dispatch tests cover those errors: their JSON, the names of the
 * codes, and what is kept out of the log.
 */
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include <gmock/gmock.h>

#include "app/command_errors/command_error.h"
#include "app/command_errors/command_texts.h"
#include "app_fixture.h"

namespace mirn::app::testing {
namespace {

using ::testing::HasSubstr;
using Kind = PageReply::Kind;

// Each test begins with a new state made in the constructor.
class DispatchTest : public AppFixture {
 protected:
  DispatchTest() { make_state(); }
};

constexpr std::string_view kStoppedStatus =
    R"({"state":"stopped","serviceId":null,"url":null,"accessCode":null,"startedAt":null,)"
    R"("activeTransfers":0,"sessions":[],"transfers":[],"error":null})";

TEST_F(DispatchTest, ServiceStatusBeforeAnyStartIsStopped) {
  EXPECT_EQ(call("get_service_status"), result(std::string(kStoppedStatus)));
  // Keys the command does not read are ignored; an empty argument text is {}.
  EXPECT_EQ(call("get_service_status", R"({"extra":1})"), result(std::string(kStoppedStatus)));
  EXPECT_EQ(call("get_service_status", ""), result(std::string(kStoppedStatus)));
}

TEST_F(DispatchTest, NamesMatchExactlyOrTheShellRefusesThem) {
  // Covers wrong case, a trailing space, a cut-off name, the empty name and an unrelated one, so
  // neither trimming nor prefix matching may creep in.
  for (auto name : {"Get_app_snapshot", "get_service_status ", "get_service_statu", "", "nothing"}) {
    auto reply = call(name);
    EXPECT_EQ(reply.kind, Kind::shell_error) << name;
    EXPECT_THAT(reply.body, HasSubstr("Unbekannter Befehl")) << name;
  }
}

TEST_F(DispatchTest, WithoutAppStateEveryCommandIsAShellError) {
  for (auto name : {"get_service_status", "get_app_snapshot", "set_unsaved_changes"}) {
    // The arguments are valid for set_unsaved_changes, so the error can only come from the missing
    // state.
    EXPECT_EQ(call_with(nullptr, name, R"({"dirty":true})"),
              (Reply{Kind::shell_error, std::string(texts::kNoAppState)}))
        << name;
  }
}

TEST_F(DispatchTest, ArgumentsThatAreNoObjectAreAShellError) {
  // Valid JSON of the wrong type is refused just like broken JSON; "null" does not stand for an
  // empty object.
  for (auto args : {"[]", "1", "{", "null"}) {
    EXPECT_EQ(call("get_service_status", args).kind, Kind::shell_error) << args;
  }
}

TEST_F(DispatchTest, SetUnsavedChangesAnswersBeforeReturningAndRefusesNonBooleans) {
  std::optional<Reply> reply;
  // Captures a local by reference, which works because this command answers before
  // dispatch_command returns.
  dispatch_command(state_, "set_unsaved_changes", R"({"dirty":true})", [&](PageReply answer) {
    reply = Reply{answer.kind, answer.body};
  });
  ASSERT_TRUE(reply.has_value());  // answered on the calling thread
  EXPECT_EQ(*reply, result("null"));
  EXPECT_TRUE(state_->unsaved_changes);

  // No value is converted: 1, "yes", null and a missing key are all refused. The flag was set to
  // true before, so the check in the loop shows that a refused call leaves it alone.
  for (auto args : {R"({"dirty":"yes"})", "{}", R"({"dirty":null})", R"({"dirty":1})"}) {
    EXPECT_EQ(call("set_unsaved_changes", args).kind, Kind::shell_error) << args;
    EXPECT_TRUE(state_->unsaved_changes) << args;
  }
  EXPECT_EQ(call("set_unsaved_changes", R"({"dirty":false})"), result("null"));
  EXPECT_FALSE(state_->unsaved_changes);
}

TEST_F(DispatchTest, ATaskTheRuntimeDropsUnrunAnswersOnceThatItWasAborted) {
  // Held in an optional so that the runtime can be destroyed in the middle of the test. It is shut
  // down before the dispatch, so the task is queued but has nothing to run it.
  std::optional<service::Runtime> stopped(std::in_place, service::RuntimeSize{1, 1});
  stopped->shutdown();
  auto state = new_app_state(
      AppContext{shell_, stopped->executor(), stopped->blocking_pool(), clock_, counting_system(), stop_waits_},
      settings_path(), {});
  // The callback refers to these locals, so the runtime has to be reset while they are still
  // alive; destroying it is what sets off the answer.
  std::mutex lock;
  std::vector<Reply> replies;
  dispatch_command(state, "get_service_status", "{}", [&](PageReply answer) {
    const std::lock_guard guard(lock);
    replies.push_back({answer.kind, std::move(answer.body)});
  });
  EXPECT_TRUE(replies.empty()) << "the task waits on the stopped runtime";
  // Its io_context goes, and with it the task, never resumed.
  stopped.reset();
  // Comparing the whole vector also rules out a second answer.
  EXPECT_EQ(replies, (std::vector<Reply>{{Kind::shell_error, std::string(texts::kCommandAborted)}}));
}

TEST(CommandErrorTest, JsonShapesKeepKeyOrderAndWriteNullContext) {
  struct Case {
    CommandError error;
    std::string_view json;
  };
  const Case cases[] = {
      {command_error(CommandErrorCode::ServiceNotRunning, texts::kServiceNotRunning),
       R"({"code":"SERVICE_NOT_RUNNING","message":"Der Dienst läuft nicht.","context":null})"},
      {command_error(CommandErrorCode::ActiveTransfers, texts::kActiveTransfers, ActiveTransfersContext{3}),
       R"({"code":"ACTIVE_TRANSFERS","message":"Mindestens eine Übertragung ist noch aktiv.",)"
       R"("context":{"kind":"activeTransfers","count":3}})"},
      {command_error(CommandErrorCode::NetworkUntrusted, "m", NetworkApprovalContext{"t", "eth0"}),
       R"({"code":"NETWORK_UNTRUSTED","message":"m","context":{"kind":"networkApproval","token":"t",)"
       R"("networkName":"eth0"}})"},
      {command_error(CommandErrorCode::BroadShare, "m", BroadShareApprovalContext{"t", "/home/a"}),
       R"({"code":"BROAD_SHARE","message":"m","context":{"kind":"broadShareApproval","token":"t",)"
       R"("path":"/home/a"}})"},
  };
  // Compared as text and not as parsed JSON, since parsing would hide a changed key order.
  for (const auto& c : cases) EXPECT_EQ(serialize_command_error(c.error), c.json);
}

// The log name is the wire text in PascalCase ("SETTINGS_SAVE_FAILED",
// "SettingsSaveFailed"); which wire texts exist, the page contract's test
// holds to the desktop page's copy.
std::string pascal_case(std::string_view wire_text) {
  // An underscore is dropped and marks the next letter as a word start, which keeps its capital;
  // the rest become lower case. "BROAD_SHARE" gives "BroadShare".
  std::string name;
  bool word_start = true;
  for (const char c : wire_text) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    name += word_start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    word_start = false;
  }
  return name;
}

TEST(CommandErrorTest, EveryCodeHasItsWireTextAndLogName) {
  const auto codes = command_error_codes();
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(codes.empty());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The codes have to be listed by value from zero without gaps, so a code can serve as an index
    // into the list.
    EXPECT_EQ(static_cast<std::size_t>(codes[i]), i);
    const auto wire = command_error_wire_text(codes[i]);
    EXPECT_FALSE(wire.empty());
    EXPECT_EQ(wire.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"), std::string_view::npos) << wire;
    EXPECT_EQ(command_error_log_name(codes[i]), pascal_case(wire));
  }
}

TEST(CommandErrorTest, InternalErrorLogsOneWarningWithoutItsCause) {
  auto& log = mirn::testing::recording_log();
  log.take();
  // The last argument is the cause and names a path in a home folder. It must show up neither in
  // the returned error nor in the log line, both of which are compared in full below.
  auto error = internal_command_error(CommandErrorCode::SettingsSaveFailed, texts::kSettingsSaveFailed,
                                      texts::operations::kSettingsSave,
                                      std::string("Schreiben nach /home/anna/.config fehlgeschlagen"));
  EXPECT_EQ(error, command_error(CommandErrorCode::SettingsSaveFailed, texts::kSettingsSaveFailed));
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "mirn::commands");
  EXPECT_EQ(lines[0].level, spdlog::level::warn);
  EXPECT_EQ(lines[0].text,
            "Desktop-Befehl fehlgeschlagen; internes Detail wird nicht protokolliert "
            "error_code=SettingsSaveFailed operation=\"settings save\"");

  // An expected failure writes nothing.
  (void)command_error(CommandErrorCode::ServiceNotRunning, texts::kServiceNotRunning);
  EXPECT_TRUE(log.take().empty());
}

}  // namespace
}  // namespace mirn::app::testing
