#include "platform/net/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

// Scans one received datagram: returns true when the answer is complete.
[[nodiscard]] std::expected<bool, int> append_messages(std::span<const std::byte> datagram, std::uint32_t sequence,
                                                       std::vector<std::byte>& answer) {
  const auto* data = datagram.data();
  std::size_t remaining = datagram.size();
  while (remaining >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, data, sizeof header);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > remaining) return std::unexpected(EBADMSG);
    std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (header.nlmsg_seq == sequence) {
      if (header.nlmsg_type == NLMSG_DONE) return true;
      if (header.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        if (header.nlmsg_len >= NLMSG_LENGTH(sizeof error)) std::memcpy(&error, data + NLMSG_HDRLEN, sizeof error);
        if (error.error != 0) return std::unexpected(-error.error);
        return true;
      }
      answer.insert(answer.end(), data, data + header.nlmsg_len);
      if ((header.nlmsg_flags & NLM_F_MULTI) == 0) return true;
    }
    if (step >= remaining) break;
    data += step;
    remaining -= step;
  }
  return false;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Bounds the next receive by what is left of the deadline.
[[nodiscard]] std::expected<void, int> limit_next_receive(int socket_fd, const Deadline& deadline) {
  if (!deadline) return {};
  const auto left = std::chrono::ceil<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::microseconds::zero()) return std::unexpected(ETIMEDOUT);
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  wait.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  if (setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<std::vector<std::byte>, int> netlink_round_trip(std::span<const std::byte> request,
                                                              std::optional<std::chrono::milliseconds> answer_within) {
  Deadline deadline;
  if (answer_within) deadline = std::chrono::steady_clock::now() + *answer_within;
  if (request.size() < sizeof(nlmsghdr)) return std::unexpected(EINVAL);
  UniqueFd socket_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (socket_fd.get() < 0) return std::unexpected(errno);

  nlmsghdr header;
  std::memcpy(&header, request.data(), sizeof header);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(socket_fd.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0)
    return std::unexpected(errno);

  std::vector<std::byte> answer;
  std::array<std::byte, 65536> buffer;
  for (;;) {
    if (auto limited = limit_next_receive(socket_fd.get(), deadline); !limited) return std::unexpected(limited.error());
    ssize_t received = recv(socket_fd.get(), buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(ETIMEDOUT);
      return std::unexpected(errno);
    }
    if (received == 0) return std::unexpected(ECONNRESET);
    auto done = append_messages(std::span(buffer.data(), static_cast<std::size_t>(received)), header.nlmsg_seq, answer);
    if (!done) return std::unexpected(done.error());
    if (*done) return answer;
  }
}

}  // namespace mirn::platform
