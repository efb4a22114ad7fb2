#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/window_operations/operation_result.h"

namespace mirn::app::shell {

// Stands in for the dialogs and the notification service when the page is driven by tests. The answer
// file holds one queue per operation, e.g. {"dialog.message": [true, false], "dialog.open": ["/srv/in"]};
// the n-th question of an operation gets the n-th answer (the file is read at every question, so a test
// may add answers while the program runs). An exhausted queue answers like a closed dialog (null, false)
// and "granted" for the notification permission. Every question is appended to "<file>.log" as one JSON
// line {"op": ..., "args": {...}}.
class TestDialogs {
 public:
  explicit TestDialogs(std::filesystem::path answer_file);

  // MIRN_TEST_DIALOGS names the answer file; honoured only where automation is allowed (MIRN_AUTOMATION=1
  // in a process that is not elevated), so a normal start never takes answers from a file.
  [[nodiscard]] static std::optional<TestDialogs> from_environment(bool automation_allowed);

  [[nodiscard]] OperationResult answer(std::string_view operation, std::string_view args_json);

 private:
  std::filesystem::path answer_file_;
  std::filesystem::path log_file_;
  std::map<std::string, std::size_t, std::less<>> asked_;
};

}  // namespace mirn::app::shell
