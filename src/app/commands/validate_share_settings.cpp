#include "app/commands/validate_share_settings.h"

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/blocking_step.h"
#include "app/commands/command_arguments.h"
#include "domain/shares/share_policy.h"

namespace mirn::app {
namespace {

constexpr StepFailure kShareValidationTaskFailure{
    CommandErrorCode::ShareValidationFailed, texts::kShareValidationFailed, texts::operations::kShareValidationTask};

nlohmann::ordered_json share_validation_to_json(const shares::ShareValidationResult& result) {
  auto text_or_null = [](const std::optional<std::string>& text) -> nlohmann::ordered_json {
    if (!text) return nullptr;
    return *text;
  };
  nlohmann::ordered_json out;
  out["downloadError"] = text_or_null(result.download_error);
  out["uploadError"] = text_or_null(result.upload_error);
  out["overlapError"] = text_or_null(result.overlap_error);
  return out;
}

}  // namespace

PreparedCommand prepare_validate_share_settings(const std::shared_ptr<AppState>& state, const nlohmann::json& args) {
  auto draft = read_settings_argument(args, "settings");
  if (!draft) return std::unexpected(std::move(draft.error()));
  return CommandTask(
      [pool = state->blocking_pool(), draft = std::move(*draft)] { return validate_share_settings(pool, draft); });
}

boost::asio::awaitable<CommandResult> validate_share_settings(boost::asio::any_io_executor blocking_pool,
                                                              settings::AppSettings draft) {
  auto job = [draft = std::move(draft)] { return shares::check_profile_shares(draft); };
  auto checked = co_await blocking_step(std::move(blocking_pool), std::move(job), kShareValidationTaskFailure);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  co_return compact_json(share_validation_to_json(*checked));
}

}  // namespace mirn::app
