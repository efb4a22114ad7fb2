/*
 * Counts free units under the Waitable's mutex and hands them out as permits. A taker either
 * lowers the count at once or queues in suspend, and a returning unit goes to the front waiter
 * before it can reach the count. Each permit keeps its semaphore alive and gives its unit back
 * through it.
 */
#include "async/semaphore.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "async/detail/waitable.h"

namespace mirn::async {

class Semaphore::State : public detail::Waitable {
 public:
  explicit State(std::size_t permits) : available_(permits) {}

  // Runs under the lock that suspend holds, so the check and the decrement are one step.
  detail::Admission admit_locked() {
    if (closed_) return detail::error_code(boost::asio::error::shut_down);
    if (available_ == 0) return std::nullopt;
    --available_;
    return detail::error_code{};
  }

  bool try_take() {
    std::lock_guard lock(mutex_);
    if (closed_ || available_ == 0) return false;
    --available_;
    return true;
  }

  std::function<detail::Admission()> admission() {
    return [this] { return admit_locked(); };
  }

  // With no free unit and one waiter, a return leaves available_ at 0 and the woken waiter owns
  // the unit; raising the count as well would hand it out twice.
  void give_back() {
    detail::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    if (!closed_ && !waiters_.empty()) {
      wake_front_locked(wakeups, {});  // the unit passes straight on
      return;
    }
    ++available_;
  }

  void close() {
    detail::Wakeups wakeups;
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_all_locked(wakeups, boost::asio::error::shut_down);
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return available_;
  }

 private:
  std::size_t available_;
  bool closed_ = false;
};

std::shared_ptr<Semaphore> Semaphore::create(std::size_t permits) {
  auto semaphore = std::make_shared<Semaphore>(Key{}, permits);
  // Weak, because a strong reference to itself would never let the semaphore die.
  semaphore->self_ = semaphore;
  return semaphore;
}

Semaphore::Semaphore(Key, std::size_t permits) : state_(std::make_shared<State>(permits)) {}
Semaphore::~Semaphore() = default;

std::optional<Permit> Semaphore::try_acquire() {
  if (!state_->try_take()) return std::nullopt;
  return Permit(self_.lock());
}

boost::asio::awaitable<std::optional<Permit>> Semaphore::acquire() {
  // Hold ourselves while waiting: the permit we get must find us alive.
  auto self = self_.lock();
  if (state_->try_take()) co_return Permit(std::move(self));
  // A unit returned since try_take failed is not missed: suspend runs this check again under the
  // lock before it queues.
  const auto admit = state_->admission();
  auto ec = co_await state_->suspend(0, admit);
  if (ec == boost::asio::error::shut_down) co_return std::nullopt;
  if (ec) throw boost::system::system_error(ec, "Semaphore::acquire");
  co_return Permit(std::move(self));
}

void Semaphore::close() { state_->close(); }
bool Semaphore::is_closed() const { return state_->closed(); }
std::size_t Semaphore::available_permits() const { return state_->available(); }
void Semaphore::give_back() { state_->give_back(); }

Permit::Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    semaphore_ = std::move(other.semaphore_);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() {
  // A moved-from or already released permit is empty, so no unit is given back twice.
  if (!semaphore_) return;
  semaphore_->give_back();
  semaphore_.reset();
}

}  // namespace mirn::async
