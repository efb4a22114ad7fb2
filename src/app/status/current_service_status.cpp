#include "app/status/current_service_status.h"

#include "app/page_events/stop_reason_sentence.h"
#include "async/lock_within.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/state/sessions/finish_service_state.h"

namespace mirn::app {
namespace asio = boost::asio;

asio::awaitable<void> reap_finished_service(AppState& state) {
  bool finished = false;
  {
    auto main = co_await state.main.lock();
    finished = main->running.has_value() && main->running->finished();
  }
  if (!finished) co_return;

  std::optional<service::RunningService> record;
  {
    auto main = co_await state.main.lock();
    record.swap(main->running);
  }
  // A stop may have taken the record between the two looks.
  if (!record) co_return;

  auto service = record->state();
  auto outcome = co_await record->join();
  service::service_ended_unexpectedly(*service, outcome.failure);
  co_await service::finish_service_state(*service, state.blocking_pool());
  auto reason = service::read_stop_reason(*service);
  record.reset();
  service.reset();

  // An idle stop is no error: the reason of an earlier end stays.
  if (reason != service::StopReason::idle) {
    auto main = co_await state.main.lock();
    main->last_stop_reason = reason;
  }
  state.service_running = false;
}

namespace {

service::ServiceStatus last_known_status(AppState& state) {
  auto last = state.last_service_status.lock();
  if (!last) return service::ServiceStatus{};
  return **last;
}

void remember_status(AppState& state, const service::ServiceStatus& status) {
  if (auto last = state.last_service_status.lock()) **last = status;
}

asio::awaitable<service::ServiceStatus> read_status_under(AppState& state, const async::RankedGuard& lifecycle) {
  co_await reap_finished_service(state);

  std::shared_ptr<service::ServiceState> service;
  std::optional<service::StopReason> last_stop_reason;
  {
    auto main = co_await state.main.lock_after(lifecycle);
    if (main->running) service = main->running->state();
    last_stop_reason = main->last_stop_reason;
  }
  if (service) {
    auto status = co_await service::service_status_snapshot(*service);
    co_return status;
  }
  service::ServiceStatus status;
  const auto sentence = last_stop_reason ? stop_reason_sentence(*last_stop_reason) : std::nullopt;
  status.state = sentence ? service::ServiceRunState::error : service::ServiceRunState::stopped;
  if (sentence) status.error = std::string(*sentence);
  co_return status;
}

}  // namespace

asio::awaitable<service::ServiceStatus> current_service_status(AppState& state) {
  auto lifecycle = co_await async::lock_within(state.lifecycle, kStatusReadLifecycleWait);
  if (!lifecycle) co_return last_known_status(state);
  auto status = co_await read_status_under(state, *lifecycle);
  remember_status(state, status);
  co_return status;
}

}  // namespace mirn::app
