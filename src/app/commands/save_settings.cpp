#include "app/commands/save_settings.h"

#include <string>

#include "app/command_errors/command_texts.h"
#include "app/command_errors/settings_save_log.h"
#include "app/commands/command_arguments.h"
#include "async/blocking_call.h"
#include "common/fill_text.h"
#include "domain/settings/settings_file.h"
#include "domain/settings/settings_json.h"
#include "domain/settings/settings_texts.h"
#include "domain/settings/validation.h"

namespace mirn::app {
namespace {

namespace asio = boost::asio;

[[nodiscard]] std::expected<void, CommandError> checked_draft(settings::AppSettings& draft) {
  if (draft.version > settings::kCurrentSchemaVersion) {
    return std::unexpected(
        command_error(CommandErrorCode::SettingsInvalid,
                      text::fill_text(settings::texts::kSchemaNewer, {{"version", std::to_string(draft.version)}})));
  }
  // An older draft is stored as the current schema; its content is taken
  // as it is, not migrated.
  draft.version = settings::kCurrentSchemaVersion;
  if (auto valid = settings::validate_settings(draft); !valid) {
    return std::unexpected(command_error(CommandErrorCode::SettingsInvalid, valid.error()));
  }
  return {};
}

enum class SaveStep { backup, store };

struct SaveFailure {
  SaveStep step;
  std::string cause;
};

// The copy and the write run in the pool while the caller holds both locks.
[[nodiscard]] std::expected<settings::AppSettings, SaveFailure> back_up_and_store(const std::filesystem::path& path,
                                                                                  const settings::AppSettings& draft,
                                                                                  bool back_up) {
  if (back_up) {
    auto copied = settings::backup_settings_file(path);
    if (!copied) return std::unexpected(SaveFailure{SaveStep::backup, std::move(copied.error())});
  }
  auto stored = settings::store_settings(path, draft);
  if (!stored) return std::unexpected(SaveFailure{SaveStep::store, std::move(stored.error())});
  return std::move(*stored);
}

CommandError save_failed(std::string_view operation, std::string cause) {
  log_settings_save_failure(operation, cause);
  return internal_command_error(CommandErrorCode::SettingsSaveFailed, texts::kSettingsSaveFailed, operation,
                                std::move(cause));
}

}  // namespace

PreparedCommand prepare_save_settings(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto draft = read_settings_argument(args, "settings");
  if (!draft) return std::unexpected(std::move(draft.error()));
  return CommandTask([state, draft = std::move(*draft)] { return save_settings(state, draft); });
}

asio::awaitable<CommandResult> save_settings(std::shared_ptr<AppState> state, settings::AppSettings draft) {
  if (auto checked = checked_draft(draft); !checked) co_return std::unexpected(std::move(checked.error()));

  auto lifecycle = co_await state->lifecycle.lock();
  auto main = co_await state->main.lock_after(lifecycle);
  if (main->running) {
    co_return std::unexpected(
        command_error(CommandErrorCode::ServiceAlreadyRunning, texts::kSettingsNeedStoppedService));
  }
  const bool back_up = main->configuration_warning.has_value();
  auto job = [path = state->settings_path, draft, back_up] { return back_up_and_store(path, draft, back_up); };
  // A job that gave no answer is a store that did not happen.
  SaveFailure no_answer{SaveStep::store, std::string(kSettingsSaveTaskLost)};
  auto saved = co_await async::run_blocking(state->blocking_pool(), std::move(job), std::move(no_answer));
  if (!saved) {
    const auto operation = saved.error().step == SaveStep::backup ? texts::operations::kSettingsRecoveryBackup
                                                                  : texts::operations::kSettingsSave;
    co_return std::unexpected(save_failed(operation, std::move(saved.error().cause)));
  }

  main->settings = *saved;
  main->configuration_warning.reset();
  state->unsaved_changes = false;
  co_return settings::serialize_app_settings(*saved);
}

}  // namespace mirn::app
