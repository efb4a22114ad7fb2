#include "platform/net/send_file.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/open_file.h"
#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// A connected pair of TCP sockets on loopback: the sending end and the
// receiving end.
std::pair<UniqueFd, UniqueFd> connected_pair() {
  UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  UniqueFd receiving{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (::connect(receiving.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("no loopback connection");
  }
  UniqueFd sending{::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)};
  return {std::move(sending), std::move(receiving)};
}

bool pipe_signal_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// The kernel raises SIGPIPE when a send finds the connection shut, also in
// a call that had moved part of its bytes before and returns their count.
// The socket blocks here, so that the one call is still sending when its
// end is shut; with the service's non-blocking sockets the same happens
// when a phone's reset arrives between the pieces of one call.
TEST(SendFileSpan, TakesTheSignalOfASendCutShortAfterPartOfItsBytes) {
  const auto folder = std::filesystem::temp_directory_path() / ("mirn-send-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "gross.bin";
  { std::ofstream{path}; }
  std::filesystem::resize_file(path, 64 * MiB);
  auto file = OpenFile::open_regular_for_reading(path.string());
  ASSERT_TRUE(file);
  auto [sending, receiving] = connected_pair();

  // Blocked, a signal left behind shows as pending instead of ending the
  // test program; the reading thread inherits the mask.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask), 0);
  ASSERT_FALSE(pipe_signal_pending());

  std::thread reader{[&sending, &receiving] {
    std::vector<char> buffer(64 * 1024);
    std::size_t received = 0;
    while (received < 8 * MiB) {
      const ssize_t got = ::read(receiving.get(), buffer.data(), buffer.size());
      if (got <= 0) break;
      received += static_cast<std::size_t>(got);
    }
    ::shutdown(sending.get(), SHUT_WR);
  }};
  const auto sent = send_file_span(sending.get(), **file, 0, 64 * MiB);
  reader.join();

  const bool left_pending = pipe_signal_pending();
  const timespec at_once{};
  if (left_pending) sigtimedwait(&pipe_signal, nullptr, &at_once);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::filesystem::remove_all(folder);

  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_GE(*sent, 8 * MiB);
  EXPECT_LT(*sent, 64 * MiB) << "the send was not cut short";
  EXPECT_FALSE(left_pending) << "the call left its SIGPIPE behind, to be delivered once the signal is unblocked";
}

}  // namespace
}  // namespace mirn::platform
