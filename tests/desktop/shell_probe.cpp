// mirn_shell_probe: the window shell of `mirn` around the probe page of
// tests/desktop/probe_page, with a command handler whose answers the
// desktop tests know. Driven by WebKitWebDriver like `mirn` itself.

#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/configuration/app_configuration.h"
#include "app/shell/automation_switch.h"
#include "app/shell/shell.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace mirn::probe {
std::span<const assets::PageAssetEntry> probe_asset_table();
std::span<const std::string_view> probe_asset_table_script_hashes();
}  // namespace mirn::probe

namespace {

using mirn::app::DesktopShell;
using mirn::app::PageReply;
using mirn::app::PageReplySink;

using ShellSlot = std::shared_ptr<std::weak_ptr<DesktopShell>>;

// The bytes the program's heap holds in live allocations. Under the address
// sanitizer freed memory waits in its quarantine, so only its own count
// tells what is still held.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void answer(const ShellSlot& slot, std::string_view name, std::string_view args_json, PageReplySink reply) {
  if (name == "echo") return reply(PageReply::result(std::string(args_json)));
  if (name == "fail") {
    return reply(PageReply{.kind = PageReply::Kind::command_error,
                           .body = R"({"code":"PROBE_FAILED","message":"Probe fehlgeschlagen.","context":null})"});
  }
  if (name == "elsewhere") {
    // Answered from another thread, as the runtime's commands are.
    std::thread([reply = std::move(reply), args = std::string(args_json)] { reply(PageReply::result(args)); }).detach();
    return;
  }
  if (name == "twice") {
    reply(PageReply::result("1"));
    return reply(PageReply::result("2"));
  }
  if (name == "drop") return;
  if (name == "emit") {
    const auto shell = slot->lock();
    const bool posted = shell && shell->emit_to_all_windows("probe-event", std::string(args_json));
    return reply(PageReply::result(posted ? "null" : "false"));
  }
  if (name == "heap_in_use") return reply(PageReply::result(std::to_string(heap_in_use())));
  reply(PageReply::shell_error("Unbekannter Befehl: " + std::string(name)));
}

[[nodiscard]] std::expected<void, std::string> setup(const ShellSlot& slot,
                                                     const std::shared_ptr<DesktopShell>& shell) {
  *slot = shell;
  // Outside the window's permissions, or taken by the shell's own window
  // operations already: both refused.
  for (const char* name : {"window.resize", "window.isMaximized"}) {
    if (shell->register_shell_operation(name, [](std::string_view, PageReplySink) {})) {
      return std::unexpected(std::string("registered ") + name);
    }
  }
  return {};
}

}  // namespace

int main() {
  auto configuration = mirn::app::build_app_configuration_for(mirn::assets::PageTable{
      .entries = mirn::probe::probe_asset_table(), .script_hashes = mirn::probe::probe_asset_table_script_hashes()});
  if (!configuration) {
    std::cerr << "probe: " << mirn::app::app_configuration_error_text(configuration.error()) << '\n';
    return 101;
  }
  const auto slot = std::make_shared<std::weak_ptr<DesktopShell>>();
  mirn::app::shell::ShellHooks hooks{
      .setup = [slot](const std::shared_ptr<DesktopShell>& shell) { return setup(slot, shell); },
      .command = [slot](std::string_view name, std::string_view args,
                        PageReplySink reply) { answer(slot, name, args, std::move(reply)); },
      .log = {},
      .end_session = {},
  };
  const auto ended =
      mirn::app::shell::run_shell(*configuration, std::move(hooks),
                                  {.automation = mirn::app::shell::automation_allowed_here(), .launch_token = {}});
  if (!ended) {
    std::cerr << "probe: " << mirn::app::shell::shell_error_text(ended.error().error) << ' ' << ended.error().detail
              << '\n';
    return 101;
  }
  std::_Exit(*ended);
}
