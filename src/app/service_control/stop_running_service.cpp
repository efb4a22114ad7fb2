#include "app/service_control/stop_running_service.h"

#include <optional>
#include <utility>

#include "app/command_errors/command_texts.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/state/journal.h"
#include "service/state/sessions/finish_service_state.h"

namespace mirn::app {
namespace {

namespace asio = boost::asio;

// Under the main lock: the running-service record taken out (none when no
// service runs), or the refusal while transfers are active and the stop may
// not end them.
[[nodiscard]] asio::awaitable<std::expected<std::optional<service::RunningService>, CommandError>> take_record(
    AppState& state, StopMode mode) {
  auto main = co_await state.main.lock();
  if (!main->running) {
    state.service_running = false;
    co_return std::optional<service::RunningService>{};
  }
  const std::uint64_t active = co_await service::count_active_transfers(*main->running->state());
  if (active != 0 && mode == StopMode::refuse_while_transferring) {
    co_return std::unexpected(
        command_error(CommandErrorCode::ActiveTransfers, texts::kActiveTransfers, ActiveTransfersContext{active}));
  }
  std::optional<service::RunningService> record;
  record.swap(main->running);
  state.service_running = false;
  co_return std::move(record);
}

// The run loop's end: within the first wait its outcome counts; after that
// it is cancelled and given the second, whatever that brings being dropped.
asio::awaitable<void> wait_for_run_loop(service::RunningService& record, RunLoopStopWaits waits) {
  record.request_shutdown();
  auto waited = co_await record.join_within(waits.after_signal);
  if (waited) {
    service::service_ended_unexpectedly(*record.state(), waited->failure);
    co_return;
  }
  record.cancel();
  auto after_cancel = co_await record.join_within(waits.after_cancel);
  (void)after_cancel;
}

}  // namespace

asio::awaitable<std::expected<void, CommandError>> stop_running_service(AppState& state, StopMode mode) {
  auto lifecycle = co_await state.lifecycle.lock();
  co_return co_await stop_running_service(state, mode, lifecycle);
}

asio::awaitable<std::expected<void, CommandError>> stop_running_service(AppState& state, StopMode mode,
                                                                        const async::RankedGuard&) {
  auto taken = co_await take_record(state, mode);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  if (!*taken) co_return std::expected<void, CommandError>{};

  service::RunningService record = std::move(**taken);
  co_await wait_for_run_loop(record, state.stop_waits());
  auto service = record.state();
  co_await service::finish_service_state(*service, state.blocking_pool());
  co_return std::expected<void, CommandError>{};
}

}  // namespace mirn::app
