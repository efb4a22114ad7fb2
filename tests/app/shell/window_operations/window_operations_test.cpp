/*
 * Drives the operations the page can call on a real GTK window: the warning box, refused
 * arguments, size and maximising, notifications, and answers read from a test file instead of
 * dialogs. An operation is started by name with JSON arguments and answers through a callback,
 * perhaps only once the main loop has turned. The tests therefore start it, run the loop with
 * iterate_until and then read a shared slot. What needs a display, a window manager or a session
 * bus is skipped where there is none.
 */
#include "app/shell/window_operations/window_operations.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace mirn::app::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the main loop until `done` holds or `limit` has passed, and says whether it holds. A tick keeps the loop
// turning, so that a state nobody announces (a property of another client) is looked at again.
template <typename Done>
[[nodiscard]] bool iterate_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit right when the system time is changed during a test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The iteration below blocks until some source is ready. The tick wakes it every 50 ms, so the
  // deadline is looked at even when nothing else happens.
  const guint tick = g_timeout_add(
      50, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The tick's callback keeps itself going, so without this each call would leave another timer
  // running in the main loop.
  g_source_remove(tick);
  // Asked once more, so a state reached in the very last iteration counts although the deadline
  // has passed. `done` is called many times and must bear that.
  return done();
}

// A window manager sets WM_STATE on every window it has taken on.
bool managed_by_window_manager(GtkWindow* window) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  // Only the presence of the property matters: GDK_NONE accepts any type, and the value that was
  // read is freed unread. The GdkWindow must exist, so the widget has to be realized before this
  // is called.
  const bool found =
      gdk_property_get(gtk_widget_get_window(GTK_WIDGET(window)), gdk_atom_intern_static_string("WM_STATE"), GDK_NONE,
                       0, 2, FALSE, &type, &format, &length, &data) != FALSE;
  g_free(data);
  return found;
}

// Requests to the window manager about a window it has not taken on are lost. Openbox drops a window that is
// mapped while it is still starting up, which a busy machine makes likely: such a window is mapped again.
[[nodiscard]] bool wait_until_managed(GtkWindow* window) {
  // The first attempt gets 3 seconds; after hiding and showing the window again, the second gets
  // the default limit of 30.
  if (iterate_until([&] { return managed_by_window_manager(window); }, std::chrono::seconds(3))) return true;
  gtk_widget_hide(GTK_WIDGET(window));
  gtk_widget_show(GTK_WIDGET(window));
  return iterate_until([&] { return managed_by_window_manager(window); });
}

// Gives each test a fresh, mapped top-level window of its own and the helpers to run operations on
// it. run() waits for the answer, while start() returns at once, for tests that must act on a
// dialog before an answer can come.
class WindowOperationsTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display, where gtk_init would end the whole test program.
  static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }

  void SetUp() override {
    if (!display_ok_) GTEST_SKIP() << "skipped: no display (run under xvfb-run)";
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window_, 640, 480);
    gtk_widget_show_all(GTK_WIDGET(window_));
    // Mapping is completed by the main loop, so the window is not yet there when show_all returns.
    ASSERT_TRUE(iterate_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
  }
  void TearDown() override {
    // The window is null when SetUp skipped for want of a display; TearDown runs even then.
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  // The operations get a function that returns the window, and it holds this fixture's address, so
  // they must not be used after the test has ended. Without test dialogs the real ones open.
  std::vector<NamedWindowOperation> operations(std::optional<TestDialogs> test_dialogs = std::nullopt) {
    return make_window_operations([this] { return window_; }, std::move(test_dialogs));
  }

  // Starts the named operation; the answer lands in the returned slot.
  static std::shared_ptr<std::optional<OperationResult>> start(const std::vector<NamedWindowOperation>& ops,
                                                               std::string_view name, std::string_view args) {
    // Shared between caller and callback: an answer may arrive after start() has returned, and
    // even after a failed test has let go of its copy. An empty slot means no answer yet, which is
    // different from an answer that is an error.
    auto slot = std::make_shared<std::optional<OperationResult>>();
    for (const auto& op : ops) {
      // A name that is not in the list starts nothing, so its slot stays empty and run() reports
      // "no answer to" that name after the full wait.
      if (op.name == name) op.run(args, [slot](OperationResult result) { *slot = std::move(result); });
    }
    return slot;
  }

  [[nodiscard]] static OperationResult run(const std::vector<NamedWindowOperation>& ops, std::string_view name,
                                           std::string_view args) {
    auto slot = start(ops, name, args);
    if (!iterate_until([&] { return slot->has_value(); })) return std::unexpected("no answer to " + std::string(name));
    // The first star reaches through the shared pointer, the second takes the result out of the
    // optional.
    return **slot;
  }

  static inline bool display_ok_ = false;
  GtkWindow* window_ = nullptr;
};

TEST_F(WindowOperationsTest, ThePageGetsExactlyItsListOfOperations) {
  std::vector<std::string> names;
  for (const auto& op : operations()) names.push_back(op.name);
  // ElementsAre checks order and number as well, so adding, removing or moving an operation needs
  // a change here.
  EXPECT_THAT(names, ::testing::ElementsAre("dialog.open", "dialog.save", "dialog.message", "notification.permission",
                                            "notification.request", "notification.show", "window.innerSize",
                                            "window.isMaximized", "window.toggleMaximize"));
}

// Returns the message dialog now on screen, or null if there is none. Dialogs that are not mapped
// yet are passed over, so callers can poll this until the box has really appeared.
GtkDialog* find_dialog(GtkWindow* main) {
  GList* all = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (it->data != main && GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      found = GTK_DIALOG(it->data);
    }
  }
  // The list belongs to the caller but the windows in it do not, so only the list is freed.
  g_list_free(all);
  return found;
}

// A response without a button gives an empty text, so a missing button shows up as a failed
// comparison rather than a crash.
std::string button_label(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// Opens the same box three times and ends it in three ways; confirming answers "true", while
// cancelling and closing both answer "false".
TEST_F(WindowOperationsTest, WarningBoxShowsConfirmFirstAndClosingCancels) {
  const char* args =
      R"({"title":"Netzwerk nicht vertraut","message":"Trotzdem im Netz „Büro_2“ starten?","kind":"warning",)"
      R"("okLabel":"Vertrauen und starten","cancelLabel":"Abbrechen"})";
  enum class Act { confirm, cancel, close };
  const std::pair<Act, std::string> cases[] = {{Act::confirm, "true"}, {Act::cancel, "false"}, {Act::close, "false"}};
  const auto ops = operations();
  bool screenshot_taken = false;
  for (const auto& [act, expected] : cases) {
    auto slot = start(ops, "dialog.message", args);
    GtkDialog* dialog = nullptr;
    // The predicate also stores the dialog it finds, so `dialog` is set once the wait has
    // succeeded.
    ASSERT_TRUE(iterate_until([&] { return (dialog = find_dialog(window_)) != nullptr; })) << "no warning box";
    bool drawn = false;
    // Connected after the default handler, so the flag is raised once the box has drawn itself.
    // Returning FALSE lets the signal run on.
    g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                             *static_cast<bool*>(flag) = true;
                             return FALSE;
                           }),
                           &drawn);
    // The box may have been drawn before the handler was connected; asking for a redraw makes sure
    // the signal comes again.
    gtk_widget_queue_draw(GTK_WIDGET(dialog));
    ASSERT_TRUE(iterate_until([&] { return drawn; })) << "the warning box was never drawn";
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);

    EXPECT_EQ(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)) != nullptr, true);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "Vertrauen und starten");
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), "Abbrechen");
    GtkAllocation ok{};
    GtkAllocation cancel{};
    // Positions are settled by the layout, which is why they are read only after the box has been
    // drawn.
    gtk_widget_get_allocation(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT), &ok);
    gtk_widget_get_allocation(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL), &cancel);
    EXPECT_LT(ok.x, cancel.x) << "the confirming button comes first";
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_);

    const char* artifacts = std::getenv("MIRN_ARTIFACT_DIR");
    // One picture of the first box is enough, and it is taken only when a directory for artifacts
    // is named.
    if (!screenshot_taken && artifacts != nullptr) {
      GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(dialog));
      GdkPixbuf* shot =
          gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
      ASSERT_NE(shot, nullptr);
      fs::create_directories(artifacts);
      const std::string file = (fs::path(artifacts) / "warning_box.png").string();
      EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
      g_object_unref(shot);
      screenshot_taken = true;
    }

    if (act == Act::confirm)
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_ACCEPT)));
    if (act == Act::cancel)
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_CANCEL)));
    // Acts like the close button of the window frame, so no button of the box is involved; GTK
    // handles it in the main loop.
    if (act == Act::close) gtk_window_close(GTK_WINDOW(dialog));
    ASSERT_TRUE(iterate_until([&] { return slot->has_value(); })) << "the warning box gave no answer";
    // The outer value says that an answer came, the inner one that it is no error.
    ASSERT_TRUE(slot->value().has_value());
    EXPECT_EQ(slot->value().value(), expected);
  }
}

TEST_F(WindowOperationsTest, BadArgumentsAreRefusedWithAText) {
  // The cases leave out a field (cancelLabel, directory, extensions, defaultPath with filters,
  // body), give a value that is not supported ("error" as kind, false for directory), or pass
  // something that is no JSON object at all.
  const std::pair<const char*, const char*> cases[] = {
      {"dialog.message", R"({"title":"t","message":"m","kind":"warning","okLabel":"Ja"})"},
      {"dialog.message", R"({"title":"t","message":"m","kind":"error","okLabel":"Ja","cancelLabel":"Nein"})"},
      {"dialog.open", R"({"title":"Ordner"})"},
      {"dialog.open", R"({"title":"Datei","directory":false})"},
      {"dialog.save", R"({"title":"Export","defaultPath":"a.json","filters":[{"name":"JSON-Diagnose"}]})"},
      {"dialog.save", R"({"title":"Export"})"},
      {"notification.show", R"({"title":"Fertig"})"},
      {"window.innerSize", "[]"},
      {"window.toggleMaximize", "not json"},
  };
  const auto ops = operations();
  for (const auto& [name, args] : cases) {
    const OperationResult result = run(ops, name, args);
    ASSERT_FALSE(result.has_value()) << name << " " << args;
    // Either text will do; which of them a case gets is not pinned down.
    EXPECT_THAT(result.error(), ::testing::AnyOf(StartsWith("Ungültige Angaben für die Fensteroperation "),
                                                 StartsWith("Der Öffnen-Dialog wählt nur Ordner aus.")))
        << name << " " << args;
  }
  EXPECT_EQ(find_dialog(window_), nullptr) << "no refused call opened a dialog";
}

TEST_F(WindowOperationsTest, WindowQueriesAndToggleMaximize) {
  const auto ops = operations();
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  // Parsed before comparing, so the order of the keys and the spacing do not matter.
  const auto size = nlohmann::json::parse(run(ops, "window.innerSize", "{}").value());
  EXPECT_EQ(size, (nlohmann::json{{"width", width}, {"height", height}}));
  EXPECT_EQ(run(ops, "window.isMaximized", "{}").value(), "false");

  // The size and the first maximised state have been checked by now; only the rest depends on a
  // window manager.
  if (std::getenv("MIRN_TEST_WINDOW_MANAGER") == nullptr) GTEST_SKIP() << "skipped: no window manager runs";
  ASSERT_TRUE(wait_until_managed(window_)) << "the window manager never took the window on";
  EXPECT_EQ(run(ops, "window.toggleMaximize", "{}").value(), "null");
  // The "null" answer only says that the request went out. The window manager carries it out
  // later, so the state is waited for before it is queried.
  ASSERT_TRUE(iterate_until([&] { return gtk_window_is_maximized(window_); })) << "the window was never maximised";
  EXPECT_EQ(run(ops, "window.isMaximized", "{}").value(), "true");
  EXPECT_EQ(run(ops, "window.toggleMaximize", "{}").value(), "null");
  ASSERT_TRUE(iterate_until([&] { return !gtk_window_is_maximized(window_); })) << "the window stayed maximised";
  EXPECT_EQ(run(ops, "window.isMaximized", "{}").value(), "false");
}

// A notification service of our own on the session bus, answering like a desktop's.
class FakeNotificationService {
 public:
  // Puts the object on the bus first and asks for the name second, so whoever sees the name can
  // already call the methods. The object's address is handed to GLib as callback data, so it must
  // stay where it is until the destructor has run.
  FakeNotificationService() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"xml(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
        </method>
      </interface></node>)xml",
                                                       &error);
    // GLib shares one session connection within the process; this takes a reference, which the
    // destructor gives back.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeNotificationService*>(data);
          if (std::string_view(method) == "Notify") {
            const gchar* summary = nullptr;
            const gchar* body = nullptr;
            // Counted from 0, the summary is argument 3 of Notify and the body argument 4. "&s"
            // lends pointers into the parameters, so the texts are copied into `shown` before the
            // handler returns.
            g_variant_get_child(parameters, 3, "&s", &summary);
            g_variant_get_child(parameters, 4, "&s", &body);
            self->shown.push_back(std::string(summary) + " | " + body);
            // Notify must return an unsigned id; each notification gets the same one, 1.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
            return;
          }
          // The interface declares just one other method, GetServerInformation, whose four strings
          // are returned here.
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "mirn", "1", "1.2"));
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned_,
        nullptr);
    // The name is granted through a callback in the main loop, so the loop has to run here. EXPECT
    // is used because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(iterate_until([&] { return owned_; })) << "the fake service never got its name";
  }
  ~FakeNotificationService() {
    // The name is given up before the object goes, the reverse of the constructor's order.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }
  // One entry per Notify call, in order of arrival, as "summary | body".
  std::vector<std::string> shown;

 private:
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// Expects a session bus on which no notification service runs at first; a desktop's own service
// would turn the first answers into "granted".
TEST_F(WindowOperationsTest, NotificationsNeedAServiceOnTheBus) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "skipped: no session bus";
  const auto ops = operations();
  EXPECT_EQ(run(ops, "notification.permission", "{}").value(), R"("denied")");
  EXPECT_EQ(run(ops, "notification.request", "{}").value(), R"("denied")");
  const OperationResult refused = run(ops, "notification.show", R"({"title":"Fertig","body":"2 Dateien"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Es ist kein Benachrichtigungsdienst erreichbar.");
  {
    // The same operations now answer "granted", so the service must be looked up again with each
    // call and not remembered from the first. The block ends the service before the window is torn
    // down.
    FakeNotificationService service;
    EXPECT_EQ(run(ops, "notification.permission", "{}").value(), R"("granted")");
    EXPECT_EQ(run(ops, "notification.request", "{}").value(), R"("granted")");
    EXPECT_EQ(run(ops, "notification.show", R"({"title":"Fertig","body":"2 Dateien empfangen"})").value(), "null");
    EXPECT_THAT(service.shown, ::testing::ElementsAre("Fertig | 2 Dateien empfangen"));
  }
}

// Adds a temporary folder for the answers file and the log written beside it; both go with the
// folder after each test.
class TestDialogsTest : public WindowOperationsTest {
 protected:
  void SetUp() override {
    // A skip inside the base SetUp leaves only that function. The lines below still run, so
    // TearDown finds a folder to remove even without a display.
    WindowOperationsTest::SetUp();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/mirn-dialogs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    answers_ = folder_ / "answers.json";
  }
  void TearDown() override {
    fs::remove_all(folder_);
    WindowOperationsTest::TearDown();
  }
  fs::path folder_;
  fs::path answers_;
};

TEST_F(TestDialogsTest, AnswersComeFromTheQueuesAndEveryQuestionIsLogged) {
  std::ofstream(answers_) << R"({"dialog.message":[true,false],"dialog.open":["/srv/eingang"],)"
                             R"("dialog.save":["/tmp/diagnose.json"],"notification.permission":["default"]})";
  const auto ops = operations(TestDialogs(answers_));
  const char* box = R"({"title":"T","message":"M","kind":"warning","okLabel":"Ja","cancelLabel":"Nein"})";
  // Each operation takes its answers from its own queue, front first: "dialog.message" holds true
  // and false, so its third question finds nothing and gets false. The second "dialog.open" gets
  // null in the same way. "notification.request" has no queue in the file and still gets
  // "granted".
  const std::pair<const char*, std::string> questions[] = {
      {"dialog.message", "true"},
      {"dialog.open", R"("/srv/eingang")"},
      {"dialog.message", "false"},
      {"dialog.message", "false"},  // queue exhausted: like closing the box
      {"dialog.save", R"("/tmp/diagnose.json")"},
      {"notification.permission", R"("default")"},
      {"notification.request", R"("granted")"},
      {"notification.show", "null"},
      {"dialog.open", "null"},
  };
  std::vector<std::string> expected_log;
  for (const auto& [name, answer] : questions) {
    std::string args = "{}";
    if (std::string_view(name) == "dialog.message") args = box;
    if (std::string_view(name) == "dialog.open") args = R"({"title":"Ordner wählen","directory":true})";
    if (std::string_view(name) == "dialog.save") {
      args =
          R"({"title":"Export","defaultPath":"mirn-diagnose.json","filters":[{"name":"JSON-Diagnose","extensions":["json"]}]})";
    }
    if (std::string_view(name) == "notification.show") args = R"({"title":"Fertig","body":"1 Datei"})";
    const OperationResult result = run(ops, name, args);
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error();
    EXPECT_EQ(*result, answer) << name;
    // nlohmann::json sorts keys, so a line begins with "args" and then "op". The log has to be
    // written in the same compact form, as the lines are compared as text.
    expected_log.push_back(nlohmann::json{{"op", name}, {"args", nlohmann::json::parse(args)}}.dump());
  }
  EXPECT_EQ(find_dialog(window_), nullptr) << "test answers open no real dialog";
  // The log's name is the answers file's full name with ".log" added: answers.json.log.
  std::ifstream log(answers_.native() + ".log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected_log);
}

TEST_F(TestDialogsTest, HonouredOnlyWhereAutomationIsAllowed) {
  std::ofstream(answers_) << "{}";
  // Automation and a non-empty file name are both needed. A null file stands for the unset
  // variable, which is tested apart from the empty one.
  const std::tuple<bool, const char*, bool> cases[] = {
      {false, answers_.c_str(), false}, {true, nullptr, false}, {true, "", false}, {true, answers_.c_str(), true}};
  for (const auto& [automation, file, honoured] : cases) {
    if (file != nullptr) {
      ::setenv("MIRN_TEST_DIALOGS", file, 1);
    } else {
      ::unsetenv("MIRN_TEST_DIALOGS");
    }
    EXPECT_EQ(TestDialogs::from_environment(automation).has_value(), honoured)
        << automation << " " << (file != nullptr ? file : "(unset)");
  }
  ::unsetenv("MIRN_TEST_DIALOGS");
}

}  // namespace
}  // namespace mirn::app::shell
