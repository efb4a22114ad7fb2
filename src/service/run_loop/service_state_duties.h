#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "service/run_loop/network_check.h"
#include "service/run_loop/service_duties.h"

namespace mirn::service {

struct ServiceState;

// The run loop's duties over the real state of one service run. Blocking
// work (the folder identities, the adapter list, the sweeps' file work)
// runs on `blocking_pool`; the client key's bounded neighbour lookup runs
// on the loop itself.
class ServiceStateDuties final : public ServiceDuties {
 public:
  ServiceStateDuties(std::shared_ptr<ServiceState> state, boost::asio::any_io_executor blocking_pool,
                     AdapterListSource adapters);

  const network::NetworkAdapter& adapter() const override;
  const Clock& clock() const override;
  boost::asio::awaitable<void> sweep() override;
  boost::asio::awaitable<bool> idle_time_reached() override;
  boost::asio::awaitable<MonitorAnswer> check_anchors_and_networks() override;
  boost::asio::awaitable<std::string> client_key_for_peer(network::Ipv4 peer) override;
  boost::asio::awaitable<void> announce_held_back_updates() override;
  void stop_for(StopReason reason) override;

 private:
  std::shared_ptr<ServiceState> state_;
  boost::asio::any_io_executor blocking_pool_;
  AdapterListSource adapters_;
};

}  // namespace mirn::service
