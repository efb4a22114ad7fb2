#include "platform/net/route_source.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/net/netlink.h"

namespace mirn::platform {
namespace {

struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  rtattr destination_attribute;
  std::uint32_t destination;
};

std::optional<std::uint32_t> preferred_source_of(std::span<const std::byte> answer) {
  if (answer.size() < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  nlmsghdr header;
  std::memcpy(&header, answer.data(), sizeof header);
  if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len > answer.size()) return std::nullopt;

  std::size_t offset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
  while (offset + sizeof(rtattr) <= header.nlmsg_len) {
    rtattr attribute;
    std::memcpy(&attribute, answer.data() + offset, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || offset + attribute.rta_len > header.nlmsg_len) return std::nullopt;
    if (attribute.rta_type == RTA_PREFSRC && attribute.rta_len == RTA_LENGTH(sizeof(std::uint32_t))) {
      std::uint32_t source;
      std::memcpy(&source, answer.data() + offset + RTA_LENGTH(0), sizeof source);
      return ntohl(source);
    }
    offset += RTA_ALIGN(attribute.rta_len);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> route_source_address(std::uint32_t destination) {
  RouteRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  request.destination_attribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
  request.destination_attribute.rta_type = RTA_DST;
  request.destination = htonl(destination);

  auto answer = netlink_round_trip(std::as_bytes(std::span(&request, 1)));
  if (!answer) return std::nullopt;
  return preferred_source_of(*answer);
}

}  // namespace mirn::platform
