#include "app/commands/set_unsaved_changes.h"

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/command_arguments.h"

namespace mirn::app {

[[nodiscard]] std::expected<void, std::string> set_unsaved_changes(AppState* state, std::string_view args_json) {
  if (state == nullptr) return std::unexpected(std::string(texts::kNoAppState));
  auto args = parse_arguments(args_json);
  if (!args) return std::unexpected(std::move(args.error()));
  auto dirty = read_bool_argument(*args, "dirty");
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  state->unsaved_changes = *dirty;
  return {};
}

}  // namespace mirn::app
