#include "app/shell/single_instance/instance_listener.h"

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <string>

#include <glib-unix.h>

namespace mirn::app::shell {

namespace {
// More waiting connections than this are closed unread: only a runaway client opens so many.
constexpr std::size_t kMaxPendingClients = 16;
}  // namespace

struct InstanceListener::Impl {
  struct Client {
    Impl* owner = nullptr;
    int fd = -1;
    GSource* source = nullptr;
    std::string received;
  };

  std::function<void()> on_show_request;
  GSource* accept_source = nullptr;
  std::list<Client> clients;

  void close_client(std::list<Client>::iterator client) {
    g_source_destroy(client->source);
    g_source_unref(client->source);
    ::close(client->fd);
    clients.erase(client);
  }

  static gboolean on_listen_ready(gint listen_fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      if (self->clients.size() >= kMaxPendingClients) {
        ::close(fd);
        continue;
      }
      self->add_client(fd);
    }
    return G_SOURCE_CONTINUE;
  }

  void add_client(int fd) {
    auto& client = clients.emplace_back();
    client.owner = this;
    client.fd = fd;
    client.source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(client.source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                            auto* c = static_cast<Client*>(data);
                            c->owner->on_client_ready(c);
                            return G_SOURCE_CONTINUE;
                          }),
                          &client, nullptr);
    g_source_attach(client.source, g_source_get_context(accept_source));
  }

  void on_client_ready(Client* client) {
    auto it = clients.begin();
    while (it != clients.end() && &*it != client) ++it;
    if (it == clients.end()) return;
    char buffer[16];
    for (;;) {
      const ssize_t n = ::recv(client->fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        client->received.append(buffer, static_cast<std::size_t>(n));
        if (client->received.size() > kShowRequest.size()) break;  // not our request
        if (client->received == kShowRequest) {
          close_client(it);
          on_show_request();
          return;
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for more
      break;                                                           // end of stream or error before a whole request
    }
    close_client(it);
  }
};

InstanceListener::InstanceListener(const PrimaryInstance& primary, std::function<void()> on_show_request,
                                   GMainContext* context)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_show_request = std::move(on_show_request);
  impl_->accept_source = g_unix_fd_source_new(primary.listen_fd(), G_IO_IN);
  g_source_set_callback(impl_->accept_source, G_SOURCE_FUNC(&Impl::on_listen_ready), impl_.get(), nullptr);
  g_source_attach(impl_->accept_source, context);
}

InstanceListener::~InstanceListener() {
  while (!impl_->clients.empty()) impl_->close_client(impl_->clients.begin());
  g_source_destroy(impl_->accept_source);
  g_source_unref(impl_->accept_source);
}

}  // namespace mirn::app::shell
