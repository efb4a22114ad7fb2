#include "service/connection/test_io.h"

#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "support/bounded_wait.h"

namespace mirn::service::testing {

void run_task_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> task, std::string_view what) {
  mirn::testing::run_task_within(io, std::move(task), what);
}

SocketPair connected_pair(boost::asio::io_context& io) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor{io, tcp::endpoint{boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
  tcp::socket client{io};
  // A signal with a handler (a fuzzer's own timer) can interrupt a connect
  // that waits for the handshake, which then goes on in the kernel: a
  // connect again waits for it, or finds the socket connected.
  boost::system::error_code error;
  do {
    client.connect(acceptor.local_endpoint(), error);
  } while (error == boost::asio::error::interrupted || error == boost::asio::error::already_started);
  if (error && error != boost::asio::error::already_connected) throw boost::system::system_error(error, "connect");
  tcp::socket server = acceptor.accept();
  return {std::move(server), std::move(client)};
}

AdmittedLoopback admitted_loopback(boost::asio::io_context& io, ConnectionLimits& limits, const Clock& clock) {
  using namespace std::chrono_literals;
  auto pair = connected_pair(io);
  boost::asio::ip::tcp::socket server{boost::asio::make_strand(io)};
  server.assign(boost::asio::ip::tcp::v4(), pair.server.release());
  auto admitted = run_task(io, admit_connection(limits, "ip:127.0.0.1"));
  auto security =
      std::make_shared<ConnectionSecurity>("ip:127.0.0.1", limits.authenticated, std::move(admitted->unauthenticated));
  auto peer = server.remote_endpoint();
  auto connection = wrap_connection(std::move(server), std::move(admitted->connection), std::move(admitted->client_key),
                                    30s, 21'600s, security, clock);
  return {std::move(pair.client), peer, std::move(security), std::move(connection)};
}

}  // namespace mirn::service::testing
