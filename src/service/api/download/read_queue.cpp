#include "service/api/download/read_queue.h"

#include <span>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mirn::api {
namespace {

namespace asio = boost::asio;

std::error_code dropped_read() { return std::make_error_code(std::errc::io_error); }

// The whole length unless the file ends first.
[[nodiscard]] std::expected<std::size_t, std::error_code> fill(const platform::OpenFile& file, std::byte* into,
                                                               std::uint64_t offset, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    auto got = file.read_at(offset + filled, std::span(into + filled, length - filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace

// The pool job. One dropped unrun fails the reads it was meant to run, so
// the body never waits for them forever.
class ReadQueue::Job {
 public:
  explicit Job(std::shared_ptr<ReadQueue> queue) : queue_(std::move(queue)) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) = delete;
  ~Job() {
    if (queue_) queue_->abandon_reads();
  }

  void operator()() { std::exchange(queue_, nullptr)->run_reads(); }

 private:
  std::shared_ptr<ReadQueue> queue_;
};

ReadQueue::ReadQueue(std::shared_ptr<const platform::OpenFile> file, asio::any_io_executor blocking_pool)
    : file_(std::move(file)), blocking_pool_(std::move(blocking_pool)) {}

void ReadQueue::read(PieceBuffer buffer, std::uint64_t offset, std::size_t length) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    requests_.push_back(Request{std::move(buffer), offset, length});
    if (job_running_) return;
    job_running_ = true;
  }
  asio::post(blocking_pool_, Job(shared_from_this()));
}

void ReadQueue::run_reads() {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (requests_.empty()) {
      job_running_ = false;
      return;
    }
    Request request = std::move(requests_.front());
    requests_.pop_front();
    lock.unlock();
    auto length = fill(*file_, request.buffer.get(), request.offset, request.length);
    deliver(PieceRead{std::move(request.buffer), length});
  }
}

void ReadQueue::abandon_reads() {
  std::unique_lock lock(mutex_);
  job_running_ = false;
  for (auto& request : requests_)
    finished_.push_back(PieceRead{std::move(request.buffer), std::unexpected(dropped_read())});
  requests_.clear();
  wake_locked(lock);
}

void ReadQueue::deliver(PieceRead read) {
  std::unique_lock lock(mutex_);
  finished_.push_back(std::move(read));
  wake_locked(lock);
}

void ReadQueue::stop(DownloadEnd reason) {
  std::unique_lock lock(mutex_);
  if (!stop_) stop_ = reason;
  requests_.clear();
  wake_locked(lock);
}

std::optional<DownloadEnd> ReadQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::optional<std::optional<DownloadEnd>> ReadQueue::take_locked(std::vector<PieceRead>& arrived, std::size_t at_most) {
  if (stop_) return std::optional<DownloadEnd>{*stop_};
  if (finished_.empty()) return std::nullopt;
  while (!finished_.empty() && arrived.size() < at_most) {
    arrived.push_back(std::move(finished_.front()));
    finished_.pop_front();
  }
  return std::optional<DownloadEnd>{};
}

// The waiter resumes on its own executor, never inside the caller.
void ReadQueue::wake_locked(std::unique_lock<std::mutex>& lock) {
  if (!waiter_) return;
  Waiter waiter = std::move(*waiter_);
  waiter_.reset();
  lock.unlock();
  asio::post(waiter.executor, std::move(waiter.handler));
}

void ReadQueue::cancel_wait() {
  std::unique_lock lock(mutex_);
  wake_locked(lock);
}

asio::awaitable<std::optional<DownloadEnd>> ReadQueue::wait(std::vector<PieceRead>& arrived, std::size_t at_most) {
  {
    std::lock_guard lock(mutex_);
    if (auto ready = take_locked(arrived, at_most)) co_return *ready;
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = weak_from_this()](asio::cancellation_type) {
            if (auto self = weak.lock()) self->cancel_wait();
          });
        }
        auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        std::unique_lock lock(mutex_);
        waiter_.emplace(Waiter{std::move(handler), asio::any_io_executor(std::move(executor))});
        // Something may have arrived between the first look and now.
        if (stop_ || !finished_.empty()) wake_locked(lock);
      },
      asio::use_awaitable);
  std::lock_guard lock(mutex_);
  auto outcome = take_locked(arrived, at_most);
  if (!outcome) co_return DownloadEnd::cancelled;
  co_return *outcome;
}

}  // namespace mirn::api
