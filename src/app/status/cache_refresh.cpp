#include "app/status/cache_refresh.h"

#include <string>

#include "app/command_errors/command_texts.h"
#include "async/blocking_call.h"
#include "async/lock_within.h"
#include "network/network_texts.h"

namespace mirn::app {
namespace asio = boost::asio;

namespace {

// What a firewall status says when its pool job did not finish.

std::optional<network::FirewallStatus> cached_firewall(AppState& state, std::uint16_t port) {
  auto cache = state.firewall_cache.lock();
  if (!cache) return std::nullopt;
  if ((*cache)->port != port || !cache_is_fresh((*cache)->checked_at, state.clock()->monotonic_now())) {
    return std::nullopt;
  }
  return (*cache)->status;
}

network::FirewallStatus not_checked_status() {
  return network::FirewallStatus{false, std::nullopt, std::nullopt, std::string(texts::kFirewallNotChecked)};
}

// The cached status of this port whatever its age: a status of another port
// says nothing about this one (it may be configured for the old port while
// the new one is being set up), so that and an off cache answer not checked.
network::FirewallStatus last_firewall_status(AppState& state, std::uint16_t port) {
  auto cache = state.firewall_cache.lock();
  if (!cache || (*cache)->port != port) return not_checked_status();
  return (*cache)->status;
}

std::optional<std::vector<network::NetworkAdapter>> cached_networks(AppState& state) {
  auto cache = state.network_cache.lock();
  if (!cache || !cache_is_fresh((*cache)->listed_at, state.clock()->monotonic_now())) return std::nullopt;
  return (*cache)->adapters;
}

}  // namespace

bool cache_is_fresh(std::optional<MonotonicTime> recorded, MonotonicTime now) noexcept {
  return recorded && elapsed_whole_seconds(*recorded, now) <= kCacheFreshSeconds;
}

asio::awaitable<network::FirewallStatus> refresh_firewall_status(AppState& state, std::uint16_t port) {
  if (auto fresh = cached_firewall(state, port)) co_return std::move(*fresh);
  auto operation = co_await async::lock_within(state.firewall_operation, kFirewallRefreshOperationWait);
  if (!operation) co_return last_firewall_status(state, port);
  if (auto fresh = cached_firewall(state, port)) co_return std::move(*fresh);

  auto job = [check = state.system().check_firewall, port] { return check(port); };
  auto checked = co_await async::run_blocking_answer(state.blocking_pool(), std::move(job));
  network::FirewallStatus status;
  if (checked) {
    status = std::move(*checked);
  } else {
    status.detail = std::string(network::texts::kStatusCheckFailed) + std::string(texts::kFirewallJobNotFinished);
  }
  if (auto cache = state.firewall_cache.lock()) {
    (*cache)->status = status;
    (*cache)->checked_at = state.clock()->monotonic_now();
    (*cache)->port = port;
  }
  co_return status;
}

asio::awaitable<std::vector<network::NetworkAdapter>> refresh_networks(AppState& state) {
  if (auto fresh = cached_networks(state)) co_return std::move(*fresh);
  auto refresh = co_await state.network_refresh.lock();
  if (auto fresh = cached_networks(state)) co_return std::move(*fresh);

  auto job = [list = state.system().list_adapters] { return list(); };
  auto listed = co_await async::run_blocking_answer(state.blocking_pool(), std::move(job));
  std::vector<network::NetworkAdapter> adapters;
  if (listed) adapters = std::move(*listed);
  if (auto cache = state.network_cache.lock()) {
    (*cache)->adapters = adapters;
    (*cache)->listed_at = state.clock()->monotonic_now();
  }
  co_return adapters;
}

}  // namespace mirn::app
