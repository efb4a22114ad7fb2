#include "app/shell/single_instance/instance_listener.h"

#include <glib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include <glib-unix.h>

#include "platform/unique_fd.h"

namespace mirn::app::shell {

namespace {
// Connections waiting for their request at one time. A new one takes the place of the oldest: a later start
// sends its request as soon as it is connected, so the oldest is the one least likely to be a later start.
constexpr std::size_t kMaxPendingClients = 16;
// How long a connection may take to send its request. A later start sends it at once; one that has sent
// nothing by then only holds a place.
constexpr guint kRequestBoundMs = 2000;

// Takes the source off its context, so that it never fires again, and lets go of it.
struct DropSource {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using OwnedSource = std::unique_ptr<GSource, DropSource>;

}  // namespace

struct InstanceListener::Impl {
  // Its members go in reverse: both sources before the descriptor they watch.
  struct Client {
    Impl* owner = nullptr;
    platform::UniqueFd fd;
    OwnedSource deadline;
    OwnedSource source;
    std::string received;
  };

  std::function<void(ShowRequest)> on_show_request;
  OwnedSource accept_source;
  std::list<Client> clients;

  void close_client(std::list<Client>::iterator client) { clients.erase(client); }

  std::list<Client>::iterator find(const Client* client) {
    auto it = clients.begin();
    while (it != clients.end() && &*it != client) ++it;
    return it;
  }

  static gboolean on_listen_ready(gint listen_fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      if (self->clients.size() >= kMaxPendingClients) self->close_client(self->clients.begin());
      self->add_client(fd);
    }
    return G_SOURCE_CONTINUE;
  }

  void add_client(int fd) {
    auto& client = clients.emplace_back();
    client.owner = this;
    client.fd.reset(fd);
    GMainContext* context = g_source_get_context(accept_source.get());
    client.source.reset(g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
    g_source_set_callback(client.source.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                            auto* c = static_cast<Client*>(data);
                            c->owner->on_client_ready(c);
                            return G_SOURCE_CONTINUE;
                          }),
                          &client, nullptr);
    g_source_attach(client.source.get(), context);
    client.deadline.reset(g_timeout_source_new(kRequestBoundMs));
    g_source_set_callback(client.deadline.get(), G_SOURCE_FUNC(+[](gpointer data) -> gboolean {
                            auto* c = static_cast<Client*>(data);
                            c->owner->on_request_overdue(c);
                            return G_SOURCE_REMOVE;
                          }),
                          &client, nullptr);
    g_source_attach(client.deadline.get(), context);
    // A later start has usually sent its request by the time it is accepted: read it before a crowd of newer
    // connections can take its place.
    on_client_ready(&client);
  }

  void on_request_overdue(Client* client) {
    auto it = find(client);
    if (it != clients.end()) close_client(it);
  }

  void on_client_ready(Client* client) {
    auto it = find(client);
    if (it == clients.end()) return;
    char buffer[256];
    for (;;) {
      // Never more than a request's bytes: whatever is longer is refused at that length.
      const std::size_t room = std::min(sizeof buffer, kMaxShowRequestBytes - client->received.size());
      const ssize_t n = ::recv(client->fd.get(), buffer, room, 0);
      if (n > 0) {
        client->received.append(buffer, static_cast<std::size_t>(n));
        auto request = decode_show_request(client->received);
        if (!request && request.error() == ShowRequestError::incomplete) continue;
        if (!request) break;  // not our request
        // The answer fits any socket buffer; a later start that has gone meanwhile misses nothing.
        (void)::send(client->fd.get(), kShownAnswer.data(), kShownAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close_client(it);
        on_show_request(std::move(*request));
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // wait for more
      break;                                                           // end of stream or error before a whole request
    }
    close_client(it);
  }
};

InstanceListener::InstanceListener(const PrimaryInstance& primary, std::function<void(ShowRequest)> on_show_request,
                                   GMainContext* context)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_show_request = std::move(on_show_request);
  impl_->accept_source.reset(g_unix_fd_source_new(primary.listen_fd(), G_IO_IN));
  g_source_set_callback(impl_->accept_source.get(), G_SOURCE_FUNC(&Impl::on_listen_ready), impl_.get(), nullptr);
  g_source_attach(impl_->accept_source.get(), context);
}

// The clients go before the accepting source (the Impl's members in reverse).
InstanceListener::~InstanceListener() = default;

}  // namespace mirn::app::shell
