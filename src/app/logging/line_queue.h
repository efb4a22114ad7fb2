#pragma once

// The bounded queue between the threads that raise log lines and the one
// writer thread. A full queue drops the new line: the caller never waits
// for the disk.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace mirn::app {

struct QueuedLine {
  std::string day;   // UTC date "YYYY-MM-DD": which file the line belongs to
  std::string text;  // the formatted line with its line feed
};

class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed; the line is dropped.
  bool try_push(QueuedLine line);

  // Waits for lines and takes all of them; empty once closed and drained.
  std::vector<QueuedLine> take_all();

  // Wakes the writer; later pushes are dropped.
  void close();

  std::size_t dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable ready_;
  std::deque<QueuedLine> lines_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

}  // namespace mirn::app
