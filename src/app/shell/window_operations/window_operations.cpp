#include "app/shell/window_operations/window_operations.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/shell/window_operations/operation_texts.h"
#include "common/fill_text.h"

namespace mirn::app::shell {

namespace {

using nlohmann::json;

struct Shared {
  std::function<GtkWindow*()> main_window;
  std::optional<TestDialogs> test_dialogs;
};

[[nodiscard]] OperationResult bad_arguments(std::string_view name) {
  return std::unexpected(text::fill_text(operation_texts::kBadArguments, {{"operation", name}}));
}

// Parses the arguments as an object whose listed keys hold strings.
std::optional<json> object_with_strings(std::string_view args_json, std::initializer_list<const char*> keys) {
  json args = json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return std::nullopt;
  }
  return args;
}

std::string optional_string(const json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string path_or_null(GtkFileChooser* chooser) {
  g_autofree char* file = gtk_file_chooser_get_filename(chooser);
  if (file == nullptr) return "null";
  return json(file).dump();
}

// Runs a native chooser without blocking the loop and answers on its response.
// The chooser's reference goes to its response, which lets go of it once it
// has answered.
void run_chooser(GtkFileChooserNative* chooser, OperationReply reply) {
  auto* held = new OperationReply(std::move(reply));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        g_autoptr(GtkNativeDialog) answered = dialog;
        auto* pending = static_cast<OperationReply*>(data);
        const std::string answer = response == GTK_RESPONSE_ACCEPT ? path_or_null(GTK_FILE_CHOOSER(dialog)) : "null";
        (*pending)(answer);
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<OperationReply*>(data); }, G_CONNECT_DEFAULT);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void open_folder(Shared& shared, std::string_view args_json, OperationReply reply) {
  auto args = object_with_strings(args_json, {"title"});
  if (!args) return reply(bad_arguments("dialog.open"));
  const auto directory = args->find("directory");
  if (directory == args->end() || !directory->is_boolean() || !directory->get<bool>()) {
    return reply(std::unexpected(std::string(operation_texts::kOnlyFolderPicker)));
  }
  if (shared.test_dialogs) return reply(shared.test_dialogs->answer("dialog.open", args_json));
  const std::string title = (*args)["title"].get<std::string>();
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), shared.main_window(),
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  const std::string start = optional_string(*args, "defaultPath");
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
  run_chooser(chooser, std::move(reply));
}

bool valid_filters(const json& args) {
  const auto filters = args.find("filters");
  if (filters == args.end()) return true;
  if (!filters->is_array()) return false;
  for (const json& filter : *filters) {
    if (!filter.is_object() || !filter.contains("name") || !filter["name"].is_string()) return false;
    if (!filter.contains("extensions") || !filter["extensions"].is_array()) return false;
    for (const json& extension : filter["extensions"]) {
      if (!extension.is_string() || extension.get<std::string>().empty()) return false;
    }
  }
  return true;
}

void save_file(Shared& shared, std::string_view args_json, OperationReply reply) {
  auto args = object_with_strings(args_json, {"title", "defaultPath"});
  if (!args || !valid_filters(*args)) return reply(bad_arguments("dialog.save"));
  if (shared.test_dialogs) return reply(shared.test_dialogs->answer("dialog.save", args_json));
  const std::string title = (*args)["title"].get<std::string>();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), shared.main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  const std::filesystem::path default_path = (*args)["defaultPath"].get<std::string>();
  if (default_path.has_parent_path()) {
    gtk_file_chooser_set_current_folder(file_chooser, default_path.parent_path().c_str());
  }
  if (default_path.has_filename()) gtk_file_chooser_set_current_name(file_chooser, default_path.filename().c_str());
  if (args->contains("filters")) {
    for (const json& entry : (*args)["filters"]) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
      for (const json& extension : entry["extensions"]) {
        gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
      }
      gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating reference
    }
  }
  run_chooser(chooser, std::move(reply));
}

void message_box(Shared& shared, std::string_view args_json, OperationReply reply) {
  auto args = object_with_strings(args_json, {"title", "message", "kind", "okLabel", "cancelLabel"});
  if (!args) return reply(bad_arguments("dialog.message"));
  const std::string kind = (*args)["kind"].get<std::string>();
  if (kind != "warning" && kind != "info") return reply(bad_arguments("dialog.message"));
  const auto focus_cancel = args->find("focusCancel");
  if (focus_cancel != args->end() && !focus_cancel->is_boolean()) return reply(bad_arguments("dialog.message"));
  const bool cancel_focused = focus_cancel != args->end() && focus_cancel->get<bool>();
  if (shared.test_dialogs) return reply(shared.test_dialogs->answer("dialog.message", args_json));

  GtkWidget* dialog = gtk_message_dialog_new(
      shared.main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      (*args)["title"].get<std::string>().c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           (*args)["message"].get<std::string>().c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), (*args)["title"].get<std::string>().c_str());
  // Plain labels: the page's texts are shown as they are, without mnemonic underscores. Confirm first.
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog),
                               gtk_button_new_with_label((*args)["okLabel"].get<std::string>().c_str()),
                               GTK_RESPONSE_ACCEPT);
  GtkWidget* cancel = gtk_button_new_with_label((*args)["cancelLabel"].get<std::string>().c_str());
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
  auto* held = new OperationReply(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        // Closing the box (window manager, Escape) counts as cancel.
        (*static_cast<OperationReply*>(data))(response == GTK_RESPONSE_ACCEPT ? "true" : "false");
        gtk_widget_destroy(GTK_WIDGET(box));
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<OperationReply*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
  // The first button takes the focus when the box opens, and Enter presses the focused button: where the page asks
  // for it, the cancelling button holds both the focus and the default instead.
  if (cancel_focused) {
    gtk_widget_set_can_default(cancel, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(cancel);
  }
}

// Notifications go straight to the desktop's notification service on the session bus; the page may
// notify exactly when such a service answers.
void ask_notification_service(OperationReply reply, const char* method, GVariant* parameters,
                              std::function<OperationResult(bool answered)> conclude) {
  struct Pending {
    OperationReply reply;
    std::function<OperationResult(bool)> conclude;
  };
  auto pending = std::make_unique<Pending>(std::move(reply), std::move(conclude));
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    // Never sent: the floating parameters are ours to drop.
    g_autoptr(GVariant) unsent = parameters == nullptr ? nullptr : g_variant_ref_sink(parameters);
    return pending->reply(pending->conclude(false));
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", method,
      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        owned->reply(owned->conclude(answer != nullptr));
      },
      pending.release());
}

void notification_permission(Shared& shared, std::string_view name, std::string_view args_json, OperationReply reply) {
  if (!object_with_strings(args_json, {})) return reply(bad_arguments(name));
  if (shared.test_dialogs) return reply(shared.test_dialogs->answer(name, args_json));
  ask_notification_service(std::move(reply), "GetServerInformation", nullptr,
                           [](bool answered) -> OperationResult { return answered ? R"("granted")" : R"("denied")"; });
}

void show_notification(Shared& shared, std::string_view args_json, OperationReply reply) {
  auto args = object_with_strings(args_json, {"title", "body"});
  if (!args) return reply(bad_arguments("notification.show"));
  if (shared.test_dialogs) return reply(shared.test_dialogs->answer("notification.show", args_json));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "MIRN", 0u, "", (*args)["title"].get<std::string>().c_str(),
                                       (*args)["body"].get<std::string>().c_str(), nullptr, nullptr, -1);
  ask_notification_service(std::move(reply), "Notify", parameters, [](bool answered) -> OperationResult {
    if (!answered) return std::unexpected(std::string(operation_texts::kNoNotificationService));
    return "null";
  });
}

template <typename Query>
void window_query(Shared& shared, std::string_view name, std::string_view args_json, OperationReply reply,
                  Query query) {
  if (!object_with_strings(args_json, {})) return reply(bad_arguments(name));
  GtkWindow* window = shared.main_window();
  if (window == nullptr) return reply(std::unexpected(std::string(operation_texts::kNoWindow)));
  reply(query(window));
}

}  // namespace

std::vector<NamedWindowOperation> make_window_operations(std::function<GtkWindow*()> main_window,
                                                         std::optional<TestDialogs> test_dialogs) {
  auto shared = std::make_shared<Shared>(Shared{std::move(main_window), std::move(test_dialogs)});
  std::vector<NamedWindowOperation> operations;
  operations.push_back(
      {"dialog.open", [shared](std::string_view a, OperationReply r) { open_folder(*shared, a, std::move(r)); }});
  operations.push_back(
      {"dialog.save", [shared](std::string_view a, OperationReply r) { save_file(*shared, a, std::move(r)); }});
  operations.push_back(
      {"dialog.message", [shared](std::string_view a, OperationReply r) { message_box(*shared, a, std::move(r)); }});
  for (const char* name : {"notification.permission", "notification.request"}) {
    operations.push_back({name, [shared, name](std::string_view a, OperationReply r) {
                            notification_permission(*shared, name, a, std::move(r));
                          }});
  }
  operations.push_back({"notification.show", [shared](std::string_view a, OperationReply r) {
                          show_notification(*shared, a, std::move(r));
                        }});
  operations.push_back({"window.innerSize", [shared](std::string_view a, OperationReply r) {
                          window_query(*shared, "window.innerSize", a, std::move(r),
                                       [](GtkWindow* window) -> OperationResult {
                                         int width = 0;
                                         int height = 0;
                                         gtk_window_get_size(window, &width, &height);
                                         const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
                                         return json{{"width", width * scale}, {"height", height * scale}}.dump();
                                       });
                        }});
  operations.push_back({"window.isMaximized", [shared](std::string_view a, OperationReply r) {
                          window_query(*shared, "window.isMaximized", a, std::move(r),
                                       [](GtkWindow* window) -> OperationResult {
                                         return gtk_window_is_maximized(window) ? "true" : "false";
                                       });
                        }});
  operations.push_back({"window.toggleMaximize", [shared](std::string_view a, OperationReply r) {
                          window_query(*shared, "window.toggleMaximize", a, std::move(r),
                                       [](GtkWindow* window) -> OperationResult {
                                         if (gtk_window_is_maximized(window)) {
                                           gtk_window_unmaximize(window);
                                         } else {
                                           gtk_window_maximize(window);
                                         }
                                         return "null";
                                       });
                        }});
  return operations;
}

}  // namespace mirn::app::shell
