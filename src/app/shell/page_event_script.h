#pragma once

#include <vector>

#include "app/page_events/page_event_batcher.h"

namespace mirn::app::shell {

struct ShellCore;

// Dispatches the window events of one batch in the page, in order, with
// one script call; main thread only. Each payload goes in as an argument
// and is parsed by the page, never spliced into script text. No answer
// is asked for: reading one would make a script context on this side for
// every batch.
void emit_page_events(ShellCore& core, const std::vector<app::PageEvent>& events);

}  // namespace mirn::app::shell
