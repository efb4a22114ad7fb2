#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/state/app_state.h"

namespace mirn::app {

inline constexpr std::string_view kSetUnsavedChanges = "set_unsaved_changes";

// {"dirty": boolean} into the unsaved-changes flag (the answer is null).
// Without AppState or with an unusable argument: the shell's text, and the
// flag keeps its value. Takes no lock, so it answers on the calling thread.
[[nodiscard]] std::expected<void, std::string> set_unsaved_changes(AppState* state, std::string_view args_json);

}  // namespace mirn::app
