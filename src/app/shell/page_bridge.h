#pragma once

using WebKitUserContentManager = struct _WebKitUserContentManager;

namespace mirn::app::shell {

struct ShellCore;

// Registers the script message handler "mirn" (with reply) and routes the
// page's commands and shell operations. Every message gets exactly one
// answer, on the main thread.
void install_page_bridge(ShellCore& core, WebKitUserContentManager* manager);

}  // namespace mirn::app::shell
