#pragma once

// The one entry from the page's bridge into the desktop commands.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/app_state.h"

namespace mirn::app {

struct CommandReply {
  enum class Kind { Result, CommandError, ShellError };
  Kind kind;
  // Result: compact JSON of the result ("null" for none); CommandError:
  // compact JSON {"code","message","context"}; ShellError: a plain text.
  std::string body;
};

// Called exactly once, from any thread.
using CommandReplySink = std::function<void(CommandReply)>;

// Called on the main thread; never blocks. `state` null: no AppState is
// registered. Unknown names, a missing AppState and unusable arguments are
// shell errors, answered before any lock is taken or any state is read.
// set_unsaved_changes is answered before this returns; every other command
// runs as a task on the runtime and answers from there.
void dispatch_command(std::shared_ptr<AppState> state, std::string_view name, std::string_view args_json,
                      CommandReplySink reply);

}  // namespace mirn::app
