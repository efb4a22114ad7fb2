#include "app/shell/null_proxy.h"

#include "app/shell/gtk_headers.h"

namespace mirn::app::shell {
namespace {

gboolean close_unanswered(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
}

}  // namespace

std::expected<NullProxy, std::string> NullProxy::open() {
  GSocketService* service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* wanted = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GSocketAddress* bound = nullptr;
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), wanted, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  g_object_unref(wanted);
  if (!added) {
    std::string message = error->message;
    g_error_free(error);
    g_object_unref(service);
    return std::unexpected(std::move(message));
  }
  const auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
  g_object_unref(bound);
  g_signal_connect(service, "incoming", G_CALLBACK(close_unanswered), nullptr);
  g_socket_service_start(service);
  return NullProxy(service, port);
}

NullProxy::NullProxy(NullProxy&& other) noexcept : service_(other.service_), port_(other.port_) {
  other.service_ = nullptr;
}

NullProxy::~NullProxy() {
  if (service_ == nullptr) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

std::string NullProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace mirn::app::shell
