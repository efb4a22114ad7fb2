#include "service/connection/listener.h"

#include <fcntl.h>

#include <cerrno>

#include <boost/asio/socket_base.hpp>

namespace mirn::service {

std::expected<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_listener(
    const boost::asio::any_io_executor& executor, network::Ipv4 address, std::uint16_t port) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor{executor};
  const tcp::endpoint endpoint{boost::asio::ip::address_v4{address}, port};
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Close-on-exec: a program the desktop starts (the elevated firewall
  // helper, a file manager) must not inherit the listener and keep the port
  // bound after the service has stopped.
  if (!error && ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0) {
    error.assign(errno, boost::system::system_category());
  }
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error);
  return acceptor;
}

}  // namespace mirn::service
