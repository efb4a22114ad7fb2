#include "app/commands/dispatch_command.h"

#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/command_arguments.h"
#include "app/commands/command_table.h"
#include "app/commands/set_unsaved_changes.h"

namespace mirn::app {
namespace asio = boost::asio;

namespace {

// Answers once. A task that is dropped unrun (the runtime shut down) still
// answers, so the page's promise never hangs or resolves empty.
class ReplyOnce {
 public:
  explicit ReplyOnce(CommandReplySink sink) : sink_(std::move(sink)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() { send({CommandReply::Kind::ShellError, std::string(texts::kCommandAborted)}); }

  void send(CommandReply reply) {
    CommandReplySink sink;
    {
      std::lock_guard guard(lock_);
      sink = std::move(sink_);
      sink_ = nullptr;
    }
    if (sink) sink(std::move(reply));
  }
  void shell_error(std::string text) { send({CommandReply::Kind::ShellError, std::move(text)}); }
  void result(CommandResult result) {
    if (result) {
      send({CommandReply::Kind::Result, std::move(*result)});
      return;
    }
    send({CommandReply::Kind::CommandError, serialize_command_error(result.error())});
  }

 private:
  std::mutex lock_;
  CommandReplySink sink_;
};

asio::awaitable<void> run_task(CommandTask task, std::shared_ptr<ReplyOnce> reply) {
  try {
    auto result = co_await task();
    reply->result(std::move(result));
  } catch (...) {
    reply->shell_error(std::string(texts::kCommandAborted));
  }
}

}  // namespace

void dispatch_command(std::shared_ptr<AppState> state, std::string_view name, std::string_view args_json,
                      CommandReplySink sink) {
  auto reply = std::make_shared<ReplyOnce>(std::move(sink));
  if (name == kSetUnsavedChanges) {
    auto stored = set_unsaved_changes(state.get(), args_json);
    if (!stored) {
      reply->shell_error(std::move(stored.error()));
      return;
    }
    reply->result(std::string(kNullResult));
    return;
  }
  const CommandEntry* entry = find_task_command(name);
  if (entry == nullptr) {
    reply->shell_error(std::string(texts::kUnknownCommand) + std::string(name));
    return;
  }
  if (!state) {
    reply->shell_error(std::string(texts::kNoAppState));
    return;
  }
  auto args = parse_arguments(args_json);
  if (!args) {
    reply->shell_error(std::move(args.error()));
    return;
  }
  auto task = entry->prepare(state, *args);
  if (!task) {
    reply->shell_error(std::move(task.error()));
    return;
  }
  asio::co_spawn(state->executor(), run_task(std::move(*task), reply), asio::detached);
}

}  // namespace mirn::app
