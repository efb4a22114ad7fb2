#include "service/run_loop/service_loop.h"

#include <fcntl.h>

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/task_set.h"
#include "async/watch.h"
#include "common/log.h"
#include "service/connection/limited_connection.h"
#include "service/connection/serve_connection.h"
#include "service/exchange/connection_security.h"
#include "service/run_loop/run_loop_texts.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// How a connection task ended: its result, or none when it was aborted or
// threw.
using TaskEnd = std::optional<error_code>;

// The ready flags of the loop's sources. Every source completes on the
// loop's strand, sets its flag and pokes the one wake-up timer; the loop
// examines the flags in its fixed order. Shared with the completions, which
// may arrive after the loop has ended.
struct LoopEvents {
  explicit LoopEvents(const asio::any_io_executor& loop_strand)
      : strand(loop_strand), wake(loop_strand), tick(loop_strand), grace(loop_strand) {}

  void poke() { wake.cancel(); }

  bool any_ready() const { return shutdown_ready || tick_ready || monitor_result || accepted || !ended.empty(); }

  asio::any_io_executor strand;
  asio::steady_timer wake;
  asio::steady_timer tick;
  asio::steady_timer grace;
  asio::cancellation_signal shutdown_cancel;
  asio::cancellation_signal monitor_cancel;
  asio::cancellation_signal announcer_cancel;

  bool shutdown_ready = false;
  bool tick_ready = false;
  bool monitor_running = false;
  // Engaged when the running check has answered; none inside: it failed.
  std::optional<std::optional<MonitorAnswer>> monitor_result;
  std::optional<std::pair<error_code, tcp::socket>> accepted;
  std::deque<TaskEnd> ended;
  std::size_t live_connections = 0;
  bool grace_passed = false;
};

// Reports the end of a connection task to the loop, however the task ends.
struct TaskEndReport {
  ~TaskEndReport() {
    asio::post(events->strand, [events = events, result = result] {
      events->ended.push_back(result);
      --events->live_connections;
      events->poke();
    });
  }

  std::shared_ptr<LoopEvents> events;
  TaskEnd result;
};

// An admitted connection on its way to its task.
struct AdmittedSocket {
  tcp::socket socket;
  tcp::endpoint peer;
  AdmittedConnection permits;
  std::shared_ptr<ConnectionSecurity> security;
};

asio::awaitable<void> connection_task(AdmittedSocket admitted, RouterHandle router, async::WatchReceiver<bool> shutdown,
                                      std::shared_ptr<LoopEvents> events, std::shared_ptr<ServiceDuties> duties) {
  TaskEndReport report{std::move(events), std::nullopt};
  // The connection's operations, its deadline timers and this task must
  // share one strand, so the socket moves onto the task's own.
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket{executor};
  error_code error;
  const auto handle = admitted.socket.release(error);
  if (error) co_return;
  socket.assign(tcp::v4(), handle, error);
  if (error) co_return;
  // A small reply after a large request must not wait for a delayed ACK.
  socket.set_option(tcp::no_delay{true}, error);
  if (error) co_return;
  auto connection =
      wrap_connection(std::move(socket), std::move(admitted.permits.connection), std::move(admitted.permits.client_key),
                      kConnectionIdleTimeout, kConnectionLifetime, admitted.security, duties->clock());
  report.result = co_await serve_connection(std::move(connection), admitted.peer, std::move(router),
                                            std::move(admitted.security), std::move(shutdown));
}

// A stop sent and a signal whose sender went both stop the service.
asio::awaitable<void> wait_for_signal(ShutdownSignal signal) { [[maybe_unused]] auto stop = co_await signal.receive(); }

// Holds the duties for as long as the announcer runs, also after the loop
// has let them go.
asio::awaitable<void> announce_held_back_updates(std::shared_ptr<ServiceDuties> duties) {
  co_await duties->announce_held_back_updates();
}

void log_task_ends(std::deque<TaskEnd>& ended, std::string_view message) {
  for (const auto& end : ended) {
    if (end && *end) log::logger(log::kServiceTarget).debug("{} error={}", message, end->message());
  }
  ended.clear();
}

class ServiceLoop {
 public:
  ServiceLoop(tcp::acceptor listener, std::shared_ptr<ServiceDuties> duties, std::shared_ptr<ConnectionLimits> limits,
              RouterHandle router, ServiceLoopTiming timing, const asio::any_io_executor& base,
              const asio::any_io_executor& loop_strand)
      : listener_(std::move(listener)),
        duties_(std::move(duties)),
        limits_(std::move(limits)),
        router_(std::move(router)),
        timing_(timing),
        base_(base),
        events_(std::make_shared<LoopEvents>(loop_strand)),
        connections_(base),
        broadcast_(async::make_watch(false).first) {}

  asio::awaitable<void> run(ShutdownSignal shutdown_signal) {
    watch_shutdown_signal(std::move(shutdown_signal));
    start_announcer();
    tick_due_ = std::chrono::steady_clock::now() + timing_.tick_period;
    arm_tick();
    arm_accept();
    for (;;) {
      log_task_ends(events_->ended, kLogConnectionError);
      co_await wait_for_any();
      if (events_->shutdown_ready) break;
      if (events_->tick_ready) {
        const bool stop = co_await on_tick();
        if (stop) break;
        continue;
      }
      if (events_->monitor_result) {
        if (on_monitor_result()) break;
        continue;
      }
      if (events_->accepted) {
        const bool stop = co_await on_accept();
        if (stop) break;
        continue;
      }
      // Only ended connection tasks are left: reported at the top of the pass.
    }
    co_await shut_down();
  }

 private:
  asio::awaitable<void> wait_for_any() {
    while (!events_->any_ready()) {
      events_->wake.expires_at(asio::steady_timer::time_point::max());
      // Ended by a poke's cancel: what woke it is in the events, not in the wait's error.
      [[maybe_unused]] auto woken = co_await events_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  void watch_shutdown_signal(ShutdownSignal signal) {
    asio::co_spawn(
        events_->strand, wait_for_signal(std::move(signal)),
        asio::bind_cancellation_slot(events_->shutdown_cancel.slot(), [events = events_](std::exception_ptr failure) {
          if (failure) return;  // the loop ended first
          events->shutdown_ready = true;
          events->poke();
        }));
  }

  // Not a source of the loop: it reports on its own and is only ended here.
  // Its completion holds the events, whose signal its slot lives in.
  void start_announcer() {
    asio::co_spawn(events_->strand, announce_held_back_updates(duties_),
                   asio::bind_cancellation_slot(events_->announcer_cancel.slot(),
                                                [events = events_](const std::exception_ptr&) {}));
  }

  void arm_tick() {
    events_->tick.expires_at(tick_due_);
    events_->tick.async_wait([events = events_](error_code error) {
      if (error) return;
      events->tick_ready = true;
      events->poke();
    });
  }

  void arm_accept() {
    listener_.async_accept(
        base_, asio::bind_executor(events_->strand, [events = events_](error_code error, tcp::socket socket) {
          // Like the listener: a program started later must not keep a phone's
          // connection open after the service has let it go.
          if (!error) ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
          events->accepted.emplace(error, std::move(socket));
          events->poke();
        }));
  }

  asio::awaitable<bool> on_tick() {
    events_->tick_ready = false;
    tick_due_ += timing_.tick_period;
    arm_tick();
    co_await duties_->sweep();
    const bool idle = co_await duties_->idle_time_reached();
    if (idle) {
      duties_->stop_for(StopReason::idle);
      co_return true;
    }
    if (!events_->monitor_running) start_monitor();
    co_return false;
  }

  void start_monitor() {
    events_->monitor_running = true;
    asio::co_spawn(
        events_->strand, duties_->check_anchors_and_networks(),
        asio::bind_cancellation_slot(events_->monitor_cancel.slot(),
                                     [events = events_](std::exception_ptr failure, MonitorAnswer answer) {
                                       if (!events->monitor_running) return;  // aborted; the result is discarded
                                       events->monitor_result.emplace(failure ? std::nullopt : std::optional{answer});
                                       events->poke();
                                     }));
  }

  bool on_monitor_result() {
    const auto answer = *events_->monitor_result;
    events_->monitor_result.reset();
    events_->monitor_running = false;
    // A failed check counts as a lost network; a replaced folder wins over it.
    if (answer && !answer->anchors_unchanged) {
      duties_->stop_for(StopReason::share_replaced);
      return true;
    }
    if (!answer || !answer->adapter_present) {
      duties_->stop_for(StopReason::network_lost);
      return true;
    }
    return false;
  }

  asio::awaitable<bool> on_accept() {
    auto [error, socket] = std::move(*events_->accepted);
    events_->accepted.reset();
    if (error) {
      log::logger(log::kServiceTarget).error("{} error={}", kLogListenerFailed, error.message());
      duties_->stop_for(StopReason::listener_failed);
      co_return true;
    }
    co_await admit(std::move(socket));
    arm_accept();
    co_return false;
  }

  // A refused socket is closed by going out of scope: no reply, no log.
  asio::awaitable<void> admit(tcp::socket socket) {
    error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error || !peer.address().is_v4()) co_return;
    const auto peer_v4 = peer.address().to_v4().to_uint();
    if (!network::in_adapter_subnet(duties_->adapter(), peer_v4)) co_return;
    auto client_key = co_await duties_->client_key_for_peer(peer_v4);
    auto admitted = co_await admit_connection(*limits_, client_key);
    if (!admitted) co_return;
    auto security =
        std::make_shared<ConnectionSecurity>(client_key, limits_->authenticated, std::move(admitted->unauthenticated));
    ++events_->live_connections;
    connections_.spawn(
        connection_task(AdmittedSocket{std::move(socket), peer, std::move(*admitted), std::move(security)}, router_,
                        broadcast_.subscribe(), events_, duties_));
  }

  asio::awaitable<void> shut_down() {
    if (events_->monitor_running) {
      events_->monitor_running = false;
      events_->monitor_cancel.emit(asio::cancellation_type::terminal);
    }
    events_->monitor_result.reset();
    broadcast_.send(true);
    events_->grace.expires_after(timing_.shutdown_grace);
    events_->grace.async_wait([events = events_](error_code error) {
      if (error) return;
      events->grace_passed = true;
      events->poke();
    });
    for (;;) {
      log_task_ends(events_->ended, kLogConnectionShutdown);
      if (events_->live_connections == 0 || events_->grace_passed) break;
      events_->wake.expires_at(asio::steady_timer::time_point::max());
      // Ended by a poke's cancel: what woke it is in the events, not in the wait's error.
      [[maybe_unused]] auto woken = co_await events_->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (events_->live_connections > 0) connections_.abort_all();
    events_->grace.cancel();
    events_->tick.cancel();
    events_->shutdown_cancel.emit(asio::cancellation_type::terminal);
    events_->announcer_cancel.emit(asio::cancellation_type::terminal);
    events_->accepted.reset();
    // Last: until now, arriving connections waited in the backlog unserved.
    error_code ignored;
    listener_.cancel(ignored);
    listener_.close(ignored);
  }

  tcp::acceptor listener_;
  std::shared_ptr<ServiceDuties> duties_;
  std::shared_ptr<ConnectionLimits> limits_;
  RouterHandle router_;
  ServiceLoopTiming timing_;
  asio::any_io_executor base_;
  std::shared_ptr<LoopEvents> events_;
  async::TaskSet connections_;
  async::WatchSender<bool> broadcast_;
  asio::steady_timer::time_point tick_due_;
};

asio::awaitable<void> run_on_loop_strand(tcp::acceptor listener, std::shared_ptr<ServiceDuties> duties,
                                         std::shared_ptr<ConnectionLimits> limits, RouterHandle router,
                                         ShutdownSignal shutdown_signal, ServiceLoopTiming timing,
                                         asio::any_io_executor base) {
  const asio::any_io_executor loop_strand = co_await asio::this_coro::executor;
  ServiceLoop loop{std::move(listener), std::move(duties), std::move(limits), std::move(router), timing, base,
                   loop_strand};
  co_await loop.run(std::move(shutdown_signal));
}

}  // namespace

asio::awaitable<void> run_service_loop(tcp::acceptor listener, std::shared_ptr<ServiceDuties> duties,
                                       std::shared_ptr<ConnectionLimits> limits, RouterHandle router,
                                       ShutdownSignal shutdown_signal, ServiceLoopTiming timing) {
  const asio::any_io_executor base = co_await asio::this_coro::executor;
  const asio::any_io_executor loop_strand = asio::make_strand(base);
  co_await asio::co_spawn(loop_strand,
                          run_on_loop_strand(std::move(listener), std::move(duties), std::move(limits),
                                             std::move(router), std::move(shutdown_signal), timing, base),
                          asio::use_awaitable);
}

}  // namespace mirn::service
