/*
 * Runs the window and tray handlers against a window that only writes down what it is told. The
 * flags, the tray state or an event go into a handler, which acts through WindowControl, and the
 * recorded calls are then compared with the expected list, order included. Closing also returns a
 * verdict, which is checked beside the calls. An empty list means that the window must be left
 * alone.
 */
#include "app/window_decisions/window_decisions.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mirn::app {
namespace {

using ::testing::ElementsAreArray;

// Turns calls into text, arguments included, so that a whole exchange can be compared as one list.
// A pure virtual method added to WindowControl has to be recorded here too, or the tests no longer
// compile.
class RecordingWindow final : public WindowControl {
 public:
  std::vector<std::string> calls;

  void show_and_focus() override { calls.emplace_back("show_and_focus"); }
  void hide_window() override { calls.emplace_back("hide"); }
  void minimise_window() override { calls.emplace_back("minimise"); }
  void unhide_minimised() override { calls.emplace_back("unhide_minimised"); }
  // Parts are joined by single spaces, so the event quit-requested with the payload null is
  // recorded as "emit quit-requested null".
  void emit_to_page(std::string_view event, std::string_view payload) override {
    calls.push_back("emit " + std::string(event) + " " + std::string(payload));
  }
  void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

// The flags are set by position, so swapping the two members of WindowFlags would silently swap
// what kRunning and kDirty stand for.
constexpr WindowFlags kIdle{false, false};
constexpr WindowFlags kRunning{true, false};
constexpr WindowFlags kDirty{false, true};
constexpr WindowFlags kRunningDirty{true, true};

struct MenuCase {
  std::string_view item;
  WindowFlags flags;
  std::vector<std::string> calls;
};

TEST(TrayMenu, ActsByItemAndFlags) {
  // The window has to come up before the page gets the event, and the order in these lists fixes
  // that.
  const std::vector<std::string> show_quit = {"show_and_focus", "emit quit-requested null"};
  const std::vector<std::string> show_stop = {"show_and_focus", "emit stop-requested null"};
  // Quit exits directly with code 0 only when both flags are clear; either flag alone turns it
  // into a request to the page.
  const std::vector<MenuCase> cases = {
      {"open", kIdle, {"show_and_focus"}},
      {"open", kRunningDirty, {"show_and_focus"}},
      // Stop is always handed to the page, also when nothing runs.
      {"stop", kIdle, show_stop},
      {"stop", kRunning, show_stop},
      {"quit", kIdle, {"exit 0"}},
      {"quit", kRunning, show_quit},
      {"quit", kDirty, show_quit},
      {"quit", kRunningDirty, show_quit},
      // Ids are compared as whole texts.
      {"Quit", kIdle, {}},
      {"quit ", kIdle, {}},
      {"", kIdle, {}},
      {"opened", kRunning, {}},
  };
  for (const auto& c : cases) {
    RecordingWindow window;
    handle_tray_menu(window, c.flags, c.item);
    // Matches length and order, so an unknown id fails the test as soon as it causes a single
    // call.
    EXPECT_THAT(window.calls, ElementsAreArray(c.calls))
        << "item '" << c.item << "' running=" << c.flags.service_running << " dirty=" << c.flags.unsaved_changes;
  }
}

struct CloseCase {
  WindowFlags flags;
  TrayPresence tray;
  CloseVerdict verdict;
  std::vector<std::string> calls;
};

TEST(WindowClose, RefusesWhileRunningOrDirty) {
  constexpr auto shown = TrayPresence::shown;
  constexpr auto not_shown = TrayPresence::not_shown;
  // Only the idle window may close. While the service runs, the tray state chooses between hiding
  // and minimising; with only unsaved changes the page is asked, and the tray state makes no
  // difference.
  const std::vector<CloseCase> cases = {
      {kIdle, shown, CloseVerdict::proceed, {}},
      {kIdle, not_shown, CloseVerdict::proceed, {}},
      {kRunning, shown, CloseVerdict::refuse, {"hide"}},
      // While running the unsaved flag is not looked at: the page lives on hidden.
      {kRunningDirty, shown, CloseVerdict::refuse, {"hide"}},
      // With no icon on a panel the window stays where the task list reaches it.
      {kRunning, not_shown, CloseVerdict::refuse, {"minimise"}},
      {kRunningDirty, not_shown, CloseVerdict::refuse, {"minimise"}},
      {kDirty, shown, CloseVerdict::refuse, {"emit quit-requested null"}},
      {kDirty, not_shown, CloseVerdict::refuse, {"emit quit-requested null"}},
  };
  for (const auto& c : cases) {
    RecordingWindow window;
    // The verdict alone would not do: a refusal can go with hiding, minimising or asking the page,
    // and only the calls tell these apart.
    EXPECT_EQ(handle_window_close(window, c.flags, c.tray), c.verdict)
        << "running=" << c.flags.service_running << " dirty=" << c.flags.unsaved_changes
        << " shown=" << (c.tray == shown);
    EXPECT_THAT(window.calls, ElementsAreArray(c.calls));
  }
}

TEST(TrayClick, OnlyActivateShowsTheWindow) {
  const std::vector<std::pair<TrayIconEvent, std::vector<std::string>>> cases = {
      {TrayIconEvent::activate, {"show_and_focus"}},
      {TrayIconEvent::secondary_activate, {}},
      {TrayIconEvent::context_menu, {}},
      {TrayIconEvent::scroll, {}},
  };
  for (const auto& [event, calls] : cases) {
    RecordingWindow window;
    handle_tray_click(window, event);
    EXPECT_THAT(window.calls, ElementsAreArray(calls)) << static_cast<int>(event);
  }
}

// The handler gets only the new tray state, not whether the window is hidden, so it asks for
// unhide_minimised whenever the icon is not shown.
TEST(TrayPresenceChange, OnlyTheIconsGoingBringsAHiddenWindowBack) {
  const std::vector<std::pair<TrayPresence, std::vector<std::string>>> cases = {
      {TrayPresence::shown, {}},
      {TrayPresence::not_shown, {"unhide_minimised"}},
  };
  for (const auto& [tray, calls] : cases) {
    RecordingWindow window;
    handle_tray_presence(window, tray);
    EXPECT_THAT(window.calls, ElementsAreArray(calls)) << (tray == TrayPresence::shown);
  }
}

TEST(SecondInstance, ShowsAndFocusesOnly) {
  RecordingWindow window;
  handle_second_instance(window);
  EXPECT_THAT(window.calls, ElementsAreArray({"show_and_focus"}));
}

}  // namespace
}  // namespace mirn::app
