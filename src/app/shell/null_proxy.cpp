#include "app/shell/null_proxy.h"

#include <gio/gio.h>

namespace mirn::app::shell {
namespace {

gboolean close_unanswered(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
}

}  // namespace

std::expected<NullProxy, std::string> NullProxy::open() {
  g_autoptr(GSocketService) service = g_socket_service_new();
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) wanted = g_inet_socket_address_new(loopback, 0);
  g_autoptr(GSocketAddress) bound = nullptr;
  g_autoptr(GError) error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), wanted, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
  if (!added) return std::unexpected(std::string(error->message));
  const auto port = static_cast<std::uint16_t>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
  g_signal_connect(service, "incoming", G_CALLBACK(close_unanswered), nullptr);
  g_socket_service_start(service);
  return NullProxy(g_steal_pointer(&service), port);
}

void NullProxy::StopService::operator()(GSocketService* service) const noexcept {
  g_socket_service_stop(service);
  g_socket_listener_close(G_SOCKET_LISTENER(service));
  g_object_unref(service);
}

std::string NullProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace mirn::app::shell
