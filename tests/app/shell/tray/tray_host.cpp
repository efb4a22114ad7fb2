// Runs the real tray icon and the real window decisions on a GLib main loop, with a window that writes
// each call as a line on stdout, and so do the icon's log lines ("log <message>") and the panel's
// activation tokens ("activation-token <token>"). Lines on stdin: "tooltip <text>" sets the tooltip from the main
// thread, "post-tooltip <text>" from another thread, "flags <running> <dirty>" sets the two flags, "close" asks
// the close decision with the flags and the icon's presence on a panel ("close refused" or "close proceeds"
// after the window's calls). Used by
// tray_test.py, which plays the panel.
#include <glib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib-unix.h>

#include "app/shell/tray/tray_icon.h"
#include "app/window_decisions/window_decisions.h"
#include "common/log.h"

namespace {

using namespace mirn::app;
using namespace mirn::app::shell;

class PrintingWindow final : public WindowControl {
 public:
  explicit PrintingWindow(GMainLoop* loop) : loop_(loop) {}
  int exit_code = -1;

  void show_and_focus() override { say("show_and_focus"); }
  void hide_window() override { say("hide"); }
  void minimise_window() override { say("minimise"); }
  void unhide_minimised() override { say("unhide_minimised"); }
  void emit_to_page(std::string_view event, std::string_view payload) override {
    say("emit " + std::string(event) + " " + std::string(payload));
  }
  void request_exit(int code) override {
    say("exit " + std::to_string(code));
    exit_code = code;
    g_main_loop_quit(loop_);
  }
  static void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  GMainLoop* loop_;
};

// A fixed 32 x 32 pattern whose channels differ, so a swapped channel shows in the test.
std::vector<std::uint8_t> test_pattern() {
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    rgba[i * 4] = static_cast<std::uint8_t>(i % 251);
    rgba[i * 4 + 1] = 0x40;
    rgba[i * 4 + 2] = 0x80;
    rgba[i * 4 + 3] = 0xFF;
  }
  return rgba;
}

class PrintingLog final : public mirn::log::Collector {
 public:
  void accept(const spdlog::details::log_msg& message) override {
    PrintingWindow::say("log " + std::string(message.payload.data(), message.payload.size()));
  }
};

struct Host {
  PrintingWindow* window;
  TrayIcon* tray;
  WindowFlags flags;
  std::string pending;
};

gboolean on_stdin(gint fd, GIOCondition, gpointer data) {
  auto* host = static_cast<Host*>(data);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return G_SOURCE_REMOVE;
  host->pending.append(buffer, static_cast<std::size_t>(n));
  std::size_t end;
  while ((end = host->pending.find('\n')) != std::string::npos) {
    const std::string line = host->pending.substr(0, end);
    host->pending.erase(0, end + 1);
    if (line.starts_with("post-tooltip ")) {
      // As a command on a worker thread would: the change reaches the icon through the main loop.
      std::thread([setter = host->tray->posting_tooltip_setter(), text = line.substr(13)] { setter(text); }).join();
      PrintingWindow::say("tooltip-posted");
    } else if (line.starts_with("tooltip ")) {
      host->tray->posting_tooltip_setter()(line.substr(8));
      PrintingWindow::say("tooltip-set");
    } else if (line.starts_with("flags ")) {
      host->flags.service_running = line.size() > 6 && line[6] == '1';
      host->flags.unsaved_changes = line.size() > 8 && line[8] == '1';
      PrintingWindow::say("flags-set");
    } else if (line == "close") {
      const auto verdict = handle_window_close(*host->window, host->flags, host->tray->presence());
      PrintingWindow::say(verdict == CloseVerdict::refuse ? "close refused" : "close proceeds");
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  mirn::log::install_collector(std::make_shared<PrintingLog>());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  PrintingWindow window(loop);
  const std::vector<std::uint8_t> pixels = test_pattern();
  Host host{&window, nullptr, {}, {}};
  auto tray = TrayIcon::create(
      TrayIconImage{32, 32, pixels},
      TrayCallbacks{
          [&](std::string_view id) { handle_tray_menu(window, host.flags, id); },
          [&](TrayIconEvent event) { handle_tray_click(window, event); },
          [](std::string_view token) { PrintingWindow::say("activation-token " + std::string(token)); },
          // The logged presence is what tray_test.py reads; what the window does on it, the desktop tests.
          {},
      });
  if (!tray) {
    std::fprintf(stderr, "%s\n", std::string(tray_error_text(tray.error())).c_str());
    return 101;
  }
  host.tray = tray->get();
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, &on_stdin, &host);
  PrintingWindow::say("ready");
  g_main_loop_run(loop);
  tray->reset();
  g_main_loop_unref(loop);
  return window.exit_code < 0 ? 0 : window.exit_code;
}
