#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "network/network_adapter.h"
#include "service/state/stop_reason.h"

namespace mirn::service {

// The two answers of the periodic network-and-share check.
struct MonitorAnswer {
  bool anchors_unchanged = true;
  bool adapter_present = true;
};

// What the run loop asks of the running service, apart from serving
// connections: the tick's sweeps, the idle rule, the network-and-share
// check, the client key, and the stop it makes by itself.
class ServiceDuties {
 public:
  virtual ~ServiceDuties() = default;

  virtual const network::NetworkAdapter& adapter() const = 0;
  virtual const Clock& clock() const = 0;

  // Expired sessions, stale uploads and idle cursors, in this order.
  virtual boost::asio::awaitable<void> sweep() = 0;

  // Whether the idle stop is due now: an idle time is set, no transfer is
  // active, and the last phone activity lies at least that long back.
  virtual boost::asio::awaitable<bool> idle_time_reached() = 0;

  // Runs in the blocking pool. Throws when the check itself failed.
  virtual boost::asio::awaitable<MonitorAnswer> check_anchors_and_networks() = 0;

  virtual boost::asio::awaitable<std::string> client_key_for_peer(network::Ipv4 peer) = 0;

  // Reports the transfer updates the journal held back once they fall due;
  // runs beside the loop until the loop cancels it at its end.
  virtual boost::asio::awaitable<void> announce_held_back_updates() = 0;

  // The loop ends by itself for `reason`: recorded for the program that
  // collects the loop, and announced to the observer when it is an idle
  // stop or a lost network.
  virtual void stop_for(StopReason reason) = 0;
};

}  // namespace mirn::service
