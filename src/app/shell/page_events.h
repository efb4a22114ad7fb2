#pragma once

#include <functional>
#include <vector>

#include "app/window/page_event_batcher.h"

namespace mirn::app::shell {

struct ShellCore;

// Dispatches the window events of one batch in the page, in order, with
// one script call; main thread only. Each payload goes in as an argument
// and is parsed by the page, never spliced into script text. `done` runs
// once the page has run the call (or could not), also when no page is
// there to take the events.
void emit_page_events(ShellCore& core, const std::vector<app::PageEvent>& events, std::function<void()> done);

}  // namespace mirn::app::shell
