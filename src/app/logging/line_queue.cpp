#include "app/logging/line_queue.h"

#include <iterator>
#include <utility>

namespace mirn::app {

bool LineQueue::try_push(QueuedLine line) {
  {
    std::lock_guard guard(lock_);
    if (closed_ || lines_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

std::vector<QueuedLine> LineQueue::take_all() {
  std::unique_lock guard(lock_);
  ready_.wait(guard, [&] { return closed_ || !lines_.empty(); });
  std::vector<QueuedLine> taken(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return taken;
}

void LineQueue::close() {
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t LineQueue::dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

}  // namespace mirn::app
