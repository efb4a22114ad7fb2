#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "network/network_adapter.h"
#include "platform/net/neighbors.h"

namespace mirn::network {

// How long the neighbour table may take to answer for one peer.
inline constexpr std::chrono::milliseconds kClientKeyLookupLimit{100};

// "neighbor:<interface index>:<link-layer address hex>" when the kernel's
// neighbour table knows the IPv4 peer with a link-layer address, else
// "ip:<address>" (also when the table did not answer within
// kClientKeyLookupLimit). Runs on the accepting thread itself, so that an
// accept never waits behind file work in the blocking pool.
std::string client_key_for_peer(const boost::asio::ip::address& peer);

// The key of an IPv4 peer for a neighbour table already read: the first
// row of the address with a link-layer address gives it.
std::string client_key_from_neighbors(const std::vector<platform::NeighborRow>& rows, Ipv4 peer);

}  // namespace mirn::network
