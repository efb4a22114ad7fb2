#include "platform/firewall/firewalld.h"

#include <unistd.h>

#include <string_view>

#include <gio/gio.h>

namespace mirn::platform {
namespace {

constexpr const char* kName = "org.fedoraproject.FirewallD1";
constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kConfigPath = "/org/fedoraproject/FirewallD1/config";
constexpr const char* kInterface = "org.fedoraproject.FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";
constexpr const char* kConfigInterface = "org.fedoraproject.FirewallD1.config";
constexpr const char* kConfigZoneInterface = "org.fedoraproject.FirewallD1.config.zone";
constexpr std::string_view kNotAuthorizedError = "org.fedoraproject.FirewallD1.NotAuthorizedException";

struct VariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct CallResult {
  Variant reply;
  Error error;
};

std::string remote_name(GError* error) {
  gchar* name = g_dbus_error_get_remote_error(error);
  if (name == nullptr) return {};
  std::string text = name;
  g_free(name);
  return text;
}

// The message without the remote error's name in front; the error itself
// keeps it, for failure_of.
std::string stripped_message(const GError* error) {
  std::string_view message = error->message != nullptr ? error->message : "";
  if (message.starts_with("GDBus.Error:")) {
    auto end = message.find(": ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

FirewalldFailure failure_of(GError* error) {
  const std::string name = remote_name(error);
  if (name == kNotAuthorizedError || name == "org.freedesktop.DBus.Error.AccessDenied")
    return FirewalldFailure::not_authorized;
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
    return FirewalldFailure::not_running;
  return FirewalldFailure::failed;
}

// firewalld names its refusals by a code in front of the message.
bool message_starts_with(const GError* error, std::string_view code) {
  return stripped_message(error).starts_with(code);
}

// A call to firewalld on the bus, given up after `timeout_ms`.
struct Caller {
  GDBusConnection* bus;
  int timeout_ms;
};

CallResult call(Caller caller, const char* path, const char* interface, const char* method, GVariant* arguments,
                const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(caller.bus, kName, path, interface, method, arguments,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, caller.timeout_ms, nullptr, &error);
  return CallResult{Variant(reply), Error(error)};
}

std::string only_string(GVariant* reply) {
  const gchar* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  return text != nullptr ? text : "";
}

// The connection being made, and whether its time ran out first.
struct Connecting {
  GDBusConnection* bus = nullptr;
  bool done = false;
  bool timed_out = false;
};

void connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* connecting = static_cast<Connecting*>(data);
  connecting->bus = g_dbus_connection_new_for_address_finish(result, nullptr);
  connecting->done = true;
}

gboolean connect_timed_out(gpointer data) {
  static_cast<Connecting*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Connects and authenticates within `timeout_ms`, on a main context of this
// call's own: the synchronous form waits for a bus that does not answer
// without a limit.
GDBusConnection* connect_within_limit(const gchar* address, guint timeout_ms) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  Connecting connecting;
  g_dbus_connection_new_for_address(address, flags, nullptr, cancellable, connected, &connecting);
  GSource* timeout = g_timeout_source_new(timeout_ms);
  g_source_set_callback(timeout, connect_timed_out, &connecting, nullptr);
  g_source_attach(timeout, context);
  while (!connecting.done && !connecting.timed_out) g_main_context_iteration(context, TRUE);
  if (!connecting.done) {
    // A cancelled connect completes at once, with an error.
    g_cancellable_cancel(cancellable);
    while (!connecting.done) g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (connecting.bus != nullptr && connecting.timed_out) {
    g_object_unref(connecting.bus);
    return nullptr;
  }
  return connecting.bus;
}

}  // namespace

bool firewalld_installed() { return access(kFirewalldProgram, X_OK) == 0; }

std::unique_ptr<FirewalldClient> FirewalldClient::connect(const FirewallManagerLimits& limits) {
  // A connection of our own: the shared process-wide bus would outlive us.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = connect_within_limit(address, static_cast<guint>(limits.bus_connect.count()));
  g_free(address);
  if (bus == nullptr) return nullptr;
  return std::unique_ptr<FirewalldClient>(new FirewalldClient(bus, static_cast<int>(limits.firewalld_call.count())));
}

FirewalldClient::~FirewalldClient() {
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool FirewalldClient::running() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms_, nullptr, &error);
  if (reply == nullptr) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned == TRUE;
}

std::expected<std::string, FirewalldFailure> FirewalldClient::default_zone() {
  auto result = call({bus_, call_timeout_ms_}, kPath, kInterface, "getDefaultZone", nullptr, "(s)");
  if (!result.reply) return std::unexpected(failure_of(result.error.get()));
  return only_string(result.reply.get());
}

std::expected<std::string, FirewalldFailure> FirewalldClient::zone_of_interface(const std::string& interface) {
  auto result = call({bus_, call_timeout_ms_}, kPath, kZoneInterface, "getZoneOfInterface",
                     g_variant_new("(s)", interface.c_str()), "(s)");
  if (!result.reply) return std::unexpected(failure_of(result.error.get()));
  return only_string(result.reply.get());
}

namespace {

// Runs a rich-rule method on the zone at run time or in its permanent
// configuration. A failure to find the permanent zone is the call's failure.
CallResult rich_rule_call(Caller caller, const std::string& zone, const std::string& rule,
                          FirewalldConfiguration configuration, const char* method, bool with_timeout,
                          const char* reply_type) {
  if (configuration == FirewalldConfiguration::runtime) {
    GVariant* arguments = with_timeout ? g_variant_new("(ssi)", zone.c_str(), rule.c_str(), 0)
                                       : g_variant_new("(ss)", zone.c_str(), rule.c_str());
    return call(caller, kPath, kZoneInterface, method, arguments, reply_type);
  }
  auto zone_object =
      call(caller, kConfigPath, kConfigInterface, "getZoneByName", g_variant_new("(s)", zone.c_str()), "(o)");
  if (!zone_object.reply) return zone_object;
  const gchar* path = nullptr;
  g_variant_get(zone_object.reply.get(), "(&o)", &path);
  // The permanent methods that change a zone answer nothing.
  return call(caller, path, kConfigZoneInterface, method, g_variant_new("(s)", rule.c_str()),
              std::string_view(reply_type) == "(b)" ? reply_type : nullptr);
}

}  // namespace

std::expected<FirewalldChange, FirewalldFailure> FirewalldClient::add_rich_rule(const std::string& zone,
                                                                                const std::string& rule,
                                                                                FirewalldConfiguration configuration) {
  auto result = rich_rule_call({bus_, call_timeout_ms_}, zone, rule, configuration, "addRichRule", true, "(s)");
  if (!result.error) return FirewalldChange::made;
  if (message_starts_with(result.error.get(), "ALREADY_ENABLED")) return FirewalldChange::already_there;
  return std::unexpected(failure_of(result.error.get()));
}

std::expected<FirewalldChange, FirewalldFailure> FirewalldClient::remove_rich_rule(
    const std::string& zone, const std::string& rule, FirewalldConfiguration configuration) {
  auto result = rich_rule_call({bus_, call_timeout_ms_}, zone, rule, configuration, "removeRichRule", false, "(s)");
  if (!result.error) return FirewalldChange::made;
  // A zone that is gone took its rules with it.
  if (message_starts_with(result.error.get(), "NOT_ENABLED") || message_starts_with(result.error.get(), "INVALID_ZONE"))
    return FirewalldChange::already_there;
  return std::unexpected(failure_of(result.error.get()));
}

std::expected<bool, FirewalldFailure> FirewalldClient::has_rich_rule(const std::string& zone, const std::string& rule,
                                                                     FirewalldConfiguration configuration) {
  auto result = rich_rule_call({bus_, call_timeout_ms_}, zone, rule, configuration, "queryRichRule", false, "(b)");
  if (result.error) {
    if (message_starts_with(result.error.get(), "INVALID_ZONE")) return false;
    return std::unexpected(failure_of(result.error.get()));
  }
  gboolean present = FALSE;
  g_variant_get(result.reply.get(), "(b)", &present);
  return present == TRUE;
}

std::string firewalld_rich_rule(const std::string& source, const std::string& port) {
  return "rule family=\"ipv4\" source address=\"" + source + "\" port port=\"" + port + "\" protocol=\"tcp\" accept";
}

}  // namespace mirn::platform
