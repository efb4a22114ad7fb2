#include "app/service_control/require_running_service.h"

#include "app/command_errors/command_texts.h"
#include "app/status/current_service_status.h"

namespace mirn::app {
namespace {

enum class RecordState { none, live, ended };

boost::asio::awaitable<RecordState> record_state(AppState& state) {
  auto main = co_await state.main.lock();
  if (!main->running) co_return RecordState::none;
  co_return main->running->finished() ? RecordState::ended : RecordState::live;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<service::ServiceState>> running_service_state(AppState& state) {
  auto main = co_await state.main.lock();
  if (!main->running) co_return nullptr;
  co_return main->running->state();
}

boost::asio::awaitable<std::expected<std::shared_ptr<service::ServiceState>, CommandError>> require_running_service(
    AppState& state) {
  const auto before = co_await record_state(state);
  if (before == RecordState::ended) {
    auto lifecycle = co_await state.lifecycle.lock();
    co_await reap_finished_service(state);
  }
  if (before == RecordState::none) {
    co_return std::unexpected(command_error(CommandErrorCode::ServiceNotRunning, texts::kServiceNotRunning));
  }
  // Looked up anew: a stop may have taken the record, or a start put in a
  // new one, meanwhile.
  auto service = co_await running_service_state(state);
  if (!service)
    co_return std::unexpected(command_error(CommandErrorCode::ServiceNotRunning, texts::kServiceNotRunning));
  co_return service;
}

}  // namespace mirn::app
