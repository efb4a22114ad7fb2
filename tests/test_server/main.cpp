// mirn_test_server: starts the real transfer service on one address for the
// browser and integration tests, the way the desktop's start does, and
// reports on standard output as JSON lines: first the start line, then one
// line per event or tooltip, and a "stopped" line when the service ends by
// itself, with the window's sentence for it (null for an idle stop).
// SIGTERM, SIGINT or the end of standard input stop it through the real
// shutdown path.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/page_events/stop_reason_sentence.h"
#include "arguments.h"
#include "common/clock.h"
#include "domain/settings/effective_settings.h"
#include "domain/settings/settings_file.h"
#include "domain/settings/validation.h"
#include "domain/shares/share_policy.h"
#include "network/network_adapter.h"
#include "platform/net/interfaces.h"
#include "platform/process/pipe_signal.h"
#include "platform/process/stop_signals.h"
#include "service/run_loop/record_stop_reason.h"
#include "service/running_service.h"
#include "service/runtime.h"
#include "service/startup/start_transfer_service.h"
#include "service/state/service_state.h"
#include "service/state/sessions/finish_service_state.h"
#include "stdout_observer.h"

namespace mirn::test_server {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

int fail(std::string_view message, int code = 1) {
  std::cerr << "mirn_test_server: " << message << '\n';
  return code;
}

network::Ipv4 netmask_of(std::uint8_t prefix_length) {
  if (prefix_length == 0) return 0;
  return static_cast<network::Ipv4>(0xFFFFFFFFull << (32 - prefix_length));
}

network::NetworkAdapter resolved_adapter(const Arguments& arguments) {
  network::NetworkAdapter adapter;
  const std::string address = network::ipv4_to_text(arguments.address);
  adapter.id = "test|" + address;
  adapter.name = "test";
  adapter.profile_name = "test";
  adapter.address = arguments.address;
  adapter.prefix_length = arguments.prefix_length;
  adapter.netmask = netmask_of(arguments.prefix_length);
  adapter.network_id = "test|" + network::ipv4_to_text(arguments.address & adapter.netmask) + "/" +
                       std::to_string(arguments.prefix_length);
  adapter.category = "Privat";
  adapter.profile_resolved = true;
  return adapter;
}

std::optional<std::string_view> enabled_path(const settings::ShareSettings& share) {
  if (!share.enabled) return std::nullopt;
  return std::string_view{share.path};
}

// The periodic network check of the test server: its one adapter is there
// while its address and mask are still up on some interface.
service::AdapterListSource interface_adapter_source(network::NetworkAdapter adapter) {
  return [adapter = std::move(adapter)]() -> std::vector<network::NetworkAdapter> {
    auto addresses = platform::list_ipv4_interface_addresses();
    if (!addresses) return {};
    for (const auto& up : *addresses) {
      if (up.address == adapter.address && up.netmask == adapter.netmask) return {adapter};
    }
    return {};
  };
}

// Resolves when a stop is asked for: a signal, or the end of standard input.
asio::awaitable<void> wait_for_stop_request(asio::posix::stream_descriptor& signals,
                                            asio::posix::stream_descriptor& input) {
  auto drain_input = [&input]() -> asio::awaitable<void> {
    char buffer[256];
    for (;;) {
      auto outcome = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (std::get<0>(outcome)) co_return;
    }
  };
  co_await (signals.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable) || drain_input());
}

// Serves until the service stops by itself or a stop is asked for; a
// requested stop goes through the shutdown signal, and in both cases the
// transfers are released after the run loop has ended.
asio::awaitable<int> serve(service::Runtime& runtime, service::TransferServiceStart start,
                           asio::posix::stream_descriptor& signals) {
  auto executor = co_await asio::this_coro::executor;
  auto output = std::static_pointer_cast<StdoutObserver>(start.observer);
  auto starting = service::start_transfer_service(runtime, std::move(start));
  auto started = co_await std::move(starting);
  if (!started) {
    if (started.error().step == service::StartFailure::listener) {
      co_return fail("the listener could not be opened: " + started.error().cause);
    }
    co_return fail(started.error().cause);
  }
  service::RunningService running = std::move(*started);
  const auto& state = running.state();

  nlohmann::ordered_json start_line;
  start_line["url"] = service::service_url(state->adapter, state->settings.port);
  start_line["accessCode"] = service::current_access_code(*state);
  start_line["serviceId"] = state->service_id;
  output->write_line(start_line.dump());

  asio::posix::stream_descriptor input{executor, ::dup(STDIN_FILENO)};
  auto first = co_await (running.join() || wait_for_stop_request(signals, input));
  if (first.index() == 1) {
    running.request_shutdown();
    auto ended = co_await running.join();
    (void)ended;
  } else if (auto reason = service::read_stop_reason(*state)) {
    nlohmann::ordered_json stopped;
    const auto sentence = app::stop_reason_sentence(*reason);
    stopped["stopped"] = sentence ? nlohmann::ordered_json(*sentence) : nlohmann::ordered_json(nullptr);
    output->write_line(stopped.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  auto releasing = service::finish_service_state(*state, runtime.blocking_pool());
  co_await std::move(releasing);
  co_return 0;
}

int run(const Arguments& arguments) {
  auto loaded = settings::load_settings(arguments.settings_path);
  if (loaded.warning) {
    std::cout << *loaded.warning << std::endl;
    return 2;
  }
  if (auto valid = settings::validate_for_start(loaded.settings); !valid) return fail(valid.error());
  auto effective = settings::resolve_active_profile(loaded.settings);
  if (!effective) return fail(effective.error());
  auto shares =
      shares::check_share_folders(enabled_path(effective->download_share), enabled_path(effective->upload_share));
  if (!shares) return fail(shares::share_folder_error_text(shares.error()));
  if (arguments.port_given) effective->port = arguments.port;

  service::Runtime runtime;
  const auto adapter = resolved_adapter(arguments);
  service::TransferServiceStart start{
      std::make_shared<StdoutObserver>(), *effective, adapter, std::move(*shares), std::make_shared<SystemClock>(),
      service::ServiceRunOptions{}};
  start.run_options.adapters = interface_adapter_source(adapter);
  // Open before the start line, so a stop right after it is caught.
  auto stop_signals = platform::open_stop_signal_fd();
  if (!stop_signals) return fail("signalfd: " + stop_signals.error().message());
  asio::posix::stream_descriptor signals{runtime.executor(), *stop_signals};
  auto done = asio::co_spawn(runtime.executor(), serve(runtime, std::move(start), signals), asio::use_future);
  const int code = done.get();
  runtime.shutdown();
  return code;
}

}  // namespace
}  // namespace mirn::test_server

int main(int argc, char** argv) {
  mirn::platform::ignore_pipe_signal();
  // Before any thread starts, so that no thread takes them by their default
  // action: a signal that comes while the service already stops (the end of
  // the input first, a SIGTERM just after) then ends nothing early.
  if (const auto blocked = mirn::platform::block_stop_signals()) {
    return mirn::test_server::fail("pthread_sigmask: " + blocked.message());
  }
  auto arguments = mirn::test_server::parse_arguments(std::span<char* const>(argv + 1, argv + argc));
  if (!arguments) return mirn::test_server::fail(arguments.error(), 2);
  return mirn::test_server::run(*arguments);
}
