/*
 * Checks that a reply sink wrapped for single use passes on exactly one answer: the first one
 * given or, if its last owner goes away without any, a shell error with the fallback text. Answers
 * sits behind the wrapper and records what gets through. ReplyOnce is tried as a scoped object,
 * answer_once as a sink that copies and threads share.
 */
#include "app/reply/reply_once.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mirn::app {
namespace {

const std::string kUnanswered = "keine Antwort";

using Kind = PageReply::Kind;
using Received = std::vector<std::pair<Kind, std::string>>;

// Every answer the sink was given, in order, from whichever thread.
class Answers {
 public:
  PageReplySink sink() {
    // The sink holds a bare this, so an Answers must outlive the wrappers built on it, which may
    // still answer while being destroyed.
    return [this](PageReply reply) {
      const std::lock_guard guard(lock_);
      received_.push_back(std::move(reply));
    };
  }
  Received received() const {
    const std::lock_guard guard(lock_);
    Received copy;
    for (const PageReply& reply : received_) copy.emplace_back(reply.kind, reply.body);
    return copy;
  }

 private:
  mutable std::mutex lock_;
  std::vector<PageReply> received_;
};

TEST(ReplyOnce, TheFirstAnswerIsTheOnlyOneEvenWhenDroppedAfterwards) {
  Answers answers;
  {
    // The inner scope destroys the wrapper before the check, so a surplus fallback answer would
    // show up.
    ReplyOnce once(answers.sink(), kUnanswered);
    once.answer(PageReply{Kind::command_error, R"({"code":"X"})"});
    once.answer(PageReply::result("2"));
  }
  EXPECT_EQ(answers.received(), (Received{{Kind::command_error, R"({"code":"X"})"}}));
}

TEST(ReplyOnce, DroppedUnansweredItAnswersOnceWithItsText) {
  Answers answers;
  { ReplyOnce once(answers.sink(), kUnanswered); }
  EXPECT_EQ(answers.received(), (Received{{Kind::shell_error, kUnanswered}}));
}

TEST(ReplyOnce, CopiesOfTheSinkAnswerTogetherAndOnlyTheLastDropAnswers) {
  Answers answers;
  // The optionals let the test choose the moment at which each copy is destroyed.
  std::optional<PageReplySink> first(answer_once(answers.sink(), kUnanswered));
  std::optional<PageReplySink> second(*first);
  first.reset();
  EXPECT_TRUE(answers.received().empty()) << "a copy still owes the answer";
  second.reset();
  EXPECT_EQ(answers.received(), (Received{{Kind::shell_error, kUnanswered}}));
}

TEST(ReplyOnce, ThreadsAnsweringAtOnceGiveOneAnswer) {
  Answers answers;
  {
    const PageReplySink reply = answer_once(answers.sink(), kUnanswered);
    // Declared after reply, so it is destroyed first, and each jthread joins on destruction. No
    // thread is still answering when the results are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([reply, i] { reply(PageReply::result(std::to_string(i))); });
    }
  }
  const auto received = answers.received();
  ASSERT_EQ(received.size(), 1u);
  // Which thread wins is open, so the body is not checked.
  EXPECT_EQ(received[0].first, Kind::result);
}

}  // namespace
}  // namespace mirn::app
