#pragma once

// The one entry from the page's bridge into the desktop commands.

#include <memory>
#include <string_view>

#include "app/reply/page_reply.h"
#include "app/state/app_state.h"

namespace mirn::app {

// Called on the main thread; never blocks. `state` null: no AppState is
// registered. Unknown names, a missing AppState and unusable arguments are
// shell errors, answered before any lock is taken or any state is read.
// set_unsaved_changes is answered before this returns; every other command
// runs as a task on the runtime and answers from there. `reply` is called
// exactly once, from any thread: a task dropped unrun (the runtime shut
// down) answers that the command was aborted.
void dispatch_command(std::shared_ptr<AppState> state, std::string_view name, std::string_view args_json,
                      PageReplySink reply);

}  // namespace mirn::app
