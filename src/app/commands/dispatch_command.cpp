#include "app/commands/dispatch_command.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "app/commands/command_arguments.h"
#include "app/commands/command_table.h"
#include "app/commands/set_unsaved_changes.h"
#include "app/reply/reply_once.h"

namespace mirn::app {
namespace asio = boost::asio;

namespace {

PageReply reply_for(CommandResult result) {
  if (result) return PageReply::result(std::move(*result));
  return PageReply{PageReply::Kind::command_error, serialize_command_error(result.error())};
}

// The frame owns its copy of the reply, so a task the runtime drops unrun
// still answers as it goes.
asio::awaitable<void> run_task(CommandTask task, PageReplySink reply) {
  try {
    auto result = co_await task();
    reply(reply_for(std::move(result)));
  } catch (...) {
    reply(PageReply::shell_error(std::string(texts::kCommandAborted)));
  }
}

}  // namespace

void dispatch_command(std::shared_ptr<AppState> state, std::string_view name, std::string_view args_json,
                      PageReplySink sink) {
  PageReplySink reply = answer_once(std::move(sink), std::string(texts::kCommandAborted));
  if (name == kSetUnsavedChanges) {
    auto stored = set_unsaved_changes(state.get(), args_json);
    if (!stored) return reply(PageReply::shell_error(std::move(stored.error())));
    return reply(PageReply::result(std::string(kNullResult)));
  }
  const CommandEntry* entry = find_task_command(name);
  if (entry == nullptr) return reply(PageReply::shell_error(std::string(texts::kUnknownCommand) + std::string(name)));
  if (!state) return reply(PageReply::shell_error(std::string(texts::kNoAppState)));
  auto args = parse_arguments(args_json);
  if (!args) return reply(PageReply::shell_error(std::move(args.error())));
  auto task = entry->prepare(state, *args);
  if (!task) return reply(PageReply::shell_error(std::move(task.error())));
  asio::co_spawn(state->executor(), run_task(std::move(*task), std::move(reply)), asio::detached);
}

}  // namespace mirn::app
