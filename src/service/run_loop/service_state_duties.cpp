#include "service/run_loop/service_state_duties.h"

#include <expected>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>

#include "async/blocking_call.h"
#include "network/client_key.h"
#include "service/run_loop/idle_stop.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/run_loop/service_sweep.h"
#include "service/state/service_events.h"
#include "service/state/service_state.h"

namespace mirn::service {
namespace {

namespace asio = boost::asio;

// A pool job that never ran; the awaiting side decides what it means.
struct PoolJobLost {};

}  // namespace

ServiceStateDuties::ServiceStateDuties(std::shared_ptr<ServiceState> state, asio::any_io_executor blocking_pool,
                                       AdapterListSource adapters)
    : state_(std::move(state)), blocking_pool_(std::move(blocking_pool)), adapters_(std::move(adapters)) {}

const network::NetworkAdapter& ServiceStateDuties::adapter() const { return state_->adapter; }

const Clock& ServiceStateDuties::clock() const { return *state_->clock; }

asio::awaitable<void> ServiceStateDuties::sweep() { co_await sweep_service(*state_, blocking_pool_); }

asio::awaitable<bool> ServiceStateDuties::idle_time_reached() { co_return co_await idle_stop_due(*state_); }

asio::awaitable<MonitorAnswer> ServiceStateDuties::check_anchors_and_networks() {
  auto job = [adapter = state_->adapter, state = state_,
              adapters = adapters_]() -> std::expected<MonitorAnswer, PoolJobLost> {
    return service::check_anchors_and_networks(adapter, *state, adapters);
  };
  auto checking = async::run_blocking(blocking_pool_, std::move(job), PoolJobLost{});
  const auto answer = co_await std::move(checking);
  // The loop counts a check that failed in itself as a lost network.
  if (!answer) throw std::runtime_error{"the network-and-share check did not complete"};
  co_return *answer;
}

// Not in the blocking pool: the lookup is one bounded netlink dump, and an
// accept must never wait behind chunk writes and flushes.
asio::awaitable<std::string> ServiceStateDuties::client_key_for_peer(network::Ipv4 peer) {
  co_return network::client_key_for_peer(asio::ip::address{asio::ip::address_v4{peer}});
}

asio::awaitable<void> ServiceStateDuties::announce_held_back_updates() {
  co_await service::announce_held_back_updates(*state_);
}

void ServiceStateDuties::stop_for(StopReason reason) {
  record_stop_reason(*state_, reason);
  switch (reason) {
    case StopReason::idle:
      report_idle_stop(*state_);
      return;
    case StopReason::network_lost:
      report_network_lost(*state_);
      return;
    case StopReason::share_replaced:
    case StopReason::listener_failed:
    case StopReason::ended_unexpectedly:
      return;
  }
}

}  // namespace mirn::service
