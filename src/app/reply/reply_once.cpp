#include "app/reply/reply_once.h"

#include <memory>
#include <utility>

namespace mirn::app {

ReplyOnce::ReplyOnce(PageReplySink sink, std::string unanswered)
    : sink_(std::move(sink)), unanswered_(std::move(unanswered)) {}

ReplyOnce::~ReplyOnce() { answer(PageReply::shell_error(std::move(unanswered_))); }

void ReplyOnce::answer(PageReply reply) {
  PageReplySink sink;
  {
    const std::lock_guard guard(lock_);
    sink = std::exchange(sink_, nullptr);
  }
  if (sink) sink(std::move(reply));
}

PageReplySink answer_once(PageReplySink sink, std::string unanswered) {
  auto once = std::make_shared<ReplyOnce>(std::move(sink), std::move(unanswered));
  return [once = std::move(once)](PageReply reply) { once->answer(std::move(reply)); };
}

}  // namespace mirn::app
