#include "app/shell/window_operations/test_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/shell/window_operations/operation_texts.h"

namespace mirn::app::shell {

namespace {

using nlohmann::json;

json closed_dialog_answer(std::string_view operation) {
  if (operation == "dialog.message") return false;
  if (operation == "notification.permission" || operation == "notification.request") return "granted";
  return nullptr;
}

}  // namespace

TestDialogs::TestDialogs(std::filesystem::path answer_file)
    : answer_file_(std::move(answer_file)), log_file_(answer_file_.native() + ".log") {}

std::optional<TestDialogs> TestDialogs::from_environment(bool automation_allowed) {
  if (!automation_allowed) return std::nullopt;
  const char* file = std::getenv("MIRN_TEST_DIALOGS");
  if (file == nullptr || file[0] == '\0') return std::nullopt;
  return TestDialogs(file);
}

[[nodiscard]] OperationResult TestDialogs::answer(std::string_view operation, std::string_view args_json) {
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded()) args = json::object();
  {
    std::ofstream log(log_file_, std::ios::app);
    log << json{{"op", operation}, {"args", args}}.dump() << '\n';
    if (!log) return std::unexpected(std::string(operation_texts::kTestDialogsUnreadable));
  }
  const std::size_t index = asked_[std::string(operation)]++;

  std::ifstream in(answer_file_);
  if (!in) return std::unexpected(std::string(operation_texts::kTestDialogsUnreadable));
  std::stringstream text;
  text << in.rdbuf();
  const json answers = json::parse(text.str(), nullptr, false);
  if (answers.is_discarded() || !answers.is_object()) {
    return std::unexpected(std::string(operation_texts::kTestDialogsUnreadable));
  }
  const auto queue = answers.find(std::string(operation));
  if (queue == answers.end() || !queue->is_array() || index >= queue->size()) {
    return closed_dialog_answer(operation).dump();
  }
  return (*queue)[index].dump();
}

}  // namespace mirn::app::shell
