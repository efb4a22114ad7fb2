/*
 * Runs each coroutine on a strand of its own and keeps an entry for it until it has ended, so that
 * the group can be cancelled or awaited together. The completion handler posts the entry's
 * removal, and the removal that empties the map wakes the joiners. Handlers share ownership of the
 * state, so they still work after the TaskSet is gone; its destructor requests cancellation but
 * does not wait.
 */
#include "async/task_set.h"

#include <cstdint>
#include <unordered_map>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "async/detail/waitable.h"
#include "async/fault_log.h"

namespace mirn::async {

namespace asio = boost::asio;

namespace {

struct Task {
  explicit Task(asio::any_io_executor executor) : strand(asio::make_strand(std::move(executor))) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // used on the strand only
  bool finished = false;             // read and written on the strand only
};

}  // namespace

class TaskSet::State : public detail::Waitable {
 public:
  std::uint64_t add(std::shared_ptr<Task> task) {
    std::lock_guard lock(mutex_);
    const auto id = next_id_++;
    tasks_.emplace(id, std::move(task));
    return id;
  }

  void remove(std::uint64_t id) {
    detail::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    tasks_.erase(id);
    // A joiner woken here does not check again, so a task spawned just after this is not waited
    // for.
    if (tasks_.empty()) wake_all_locked(wakeups, {});
  }

  // Copies the pointers, so the caller can work without the lock and a task removed meanwhile
  // stays alive.
  std::vector<std::shared_ptr<Task>> snapshot() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Task>> out;
    out.reserve(tasks_.size());
    for (const auto& [id, task] : tasks_) out.push_back(task);
    return out;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  std::function<detail::Admission()> admission() {
    return [this]() -> detail::Admission {
      // Evaluated under the lock, so the last removal cannot slip between this check and the
      // queueing.
      if (tasks_.empty()) return detail::error_code{};
      return std::nullopt;
    };
  }

 private:
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> tasks_;
  std::uint64_t next_id_ = 0;
};

TaskSet::TaskSet(asio::any_io_executor executor) : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::spawn(asio::awaitable<void> task) {
  auto entry = std::make_shared<Task>(executor_);
  // Registered before the start, so the completion handler has an id to remove.
  const auto id = state_->add(entry);
  auto on_done = [state = state_, entry, id](std::exception_ptr fault) {
    entry->finished = true;
    log_fault(kLogTaskFault, fault);
    // The spawned thread still uses the signal's slot while this handler
    // runs; drop the entry (and with it the signal) only afterwards.
    asio::post(entry->strand, [state, id] { state->remove(id); });
  };
  asio::co_spawn(entry->strand, std::move(task),
                 asio::bind_cancellation_slot(entry->signal.slot(), std::move(on_done)));
}

void TaskSet::abort_all() {
  for (auto& task : state_->snapshot()) {
    // The signal is not thread-safe, so it is emitted on the strand that runs the task.
    asio::post(task->strand, [task] {
      if (!task->finished) task->signal.emit(asio::cancellation_type::terminal);
    });
  }
}

std::size_t TaskSet::size() const { return state_->size(); }

asio::awaitable<void> TaskSet::join() {
  const auto admit = state_->admission();
  auto ec = co_await state_->suspend(0, admit);
  // A cancelled join ends only the wait; the tasks run on.
  if (ec) throw boost::system::system_error(ec, "TaskSet::join");
}

}  // namespace mirn::async
