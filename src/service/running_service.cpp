#include "service/running_service.h"

#include <mutex>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/watch.h"

namespace mirn::service {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The task's end and its cancellation meet on one strand, so a cancellation
// never reaches a task whose completion is already under way.
struct RunningService::Task {
  explicit Task(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {
    auto [sender_half, receiver_half] = async::make_watch(false);
    ended_sender.emplace(std::move(sender_half));
    ended.emplace(std::move(receiver_half));
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal cancellation;  // touched only on `strand`
  bool ended_on_strand = false;

  std::mutex mutex;
  std::optional<RunLoopOutcome> outcome;

  std::optional<async::WatchSender<bool>> ended_sender;
  std::optional<async::WatchReceiver<bool>> ended;
};

RunningService::RunningService(ShutdownSender shutdown, std::shared_ptr<ServiceState> state, std::shared_ptr<Task> task)
    : shutdown_(std::move(shutdown)), state_(std::move(state)), task_(std::move(task)) {}
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;
RunningService::~RunningService() = default;

bool RunningService::request_shutdown() {
  if (!shutdown_) return false;
  std::optional<ShutdownSender> sender;
  sender.swap(shutdown_);
  return sender->send(ShutdownRequest{});
}

bool RunningService::finished() const {
  std::lock_guard lock(task_->mutex);
  return task_->outcome.has_value();
}

asio::awaitable<RunLoopOutcome> RunningService::join() {
  const auto task = task_;
  auto ended = *task->ended;
  while (!ended.borrow_and_update()) {
    auto changed = co_await ended.changed();
    if (!changed) break;
  }
  std::lock_guard lock(task->mutex);
  // The watch turns true only after the outcome was stored.
  co_return task->outcome.value_or(RunLoopOutcome{});
}

asio::awaitable<std::optional<RunLoopOutcome>> RunningService::join_within(std::chrono::steady_clock::duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, limit};
  auto first = co_await (join() || timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::get<0>(first);
  co_return std::nullopt;
}

void RunningService::cancel() {
  asio::post(task_->strand, [task = task_] {
    if (!task->ended_on_strand) task->cancellation.emit(asio::cancellation_type::terminal);
  });
}

RunningService spawn_running_service(const asio::any_io_executor& executor, std::shared_ptr<ServiceState> state,
                                     std::function<asio::awaitable<void>(ShutdownSignal)> run_loop) {
  auto [sender, receiver] = async::make_oneshot<ShutdownRequest>();
  auto task = std::make_shared<RunningService::Task>(executor);
  auto on_end = [task](std::exception_ptr failure) {
    task->ended_on_strand = true;
    {
      std::lock_guard lock(task->mutex);
      task->outcome = RunLoopOutcome{std::move(failure)};
    }
    task->ended_sender->send(true);
  };
  asio::co_spawn(
      executor, run_loop(std::move(receiver)),
      asio::bind_cancellation_slot(task->cancellation.slot(), asio::bind_executor(task->strand, std::move(on_end))));
  return RunningService{std::move(sender), std::move(state), std::move(task)};
}

}  // namespace mirn::service
