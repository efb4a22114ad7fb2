#pragma once

#include <mutex>
#include <string>

#include "app/reply/page_reply.h"

namespace mirn::app {

// Hands a page's message exactly one answer: the first one given goes to
// the sink, later ones are dropped. Dropped unanswered it answers `unanswered`
// as a shell error, so that the page's promise neither hangs nor resolves
// empty when the work that owed the answer is gone. Safe from any thread;
// the sink is called outside the lock.
class ReplyOnce {
 public:
  ReplyOnce(PageReplySink sink, std::string unanswered);
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce();

  void answer(PageReply reply);

 private:
  std::mutex lock_;
  PageReplySink sink_;  // guarded by lock_; empty once answered
  std::string unanswered_;
};

// A sink over one shared ReplyOnce: its copies answer together, the first
// answer wins, and the last copy dropped unanswered answers `unanswered`.
[[nodiscard]] PageReplySink answer_once(PageReplySink sink, std::string unanswered);

}  // namespace mirn::app
