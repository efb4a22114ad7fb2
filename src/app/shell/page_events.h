#pragma once

#include <string>

namespace mirn::app::shell {

struct ShellCore;

// Dispatches the window event `name` with `payload_json` in the page, main
// thread only. The payload goes in as an argument and is parsed by the
// page, never spliced into script text.
void emit_page_event(ShellCore& core, const std::string& name, const std::string& payload_json);

}  // namespace mirn::app::shell
