#include "app_fixture.h"

#include <stdlib.h>

#include <future>
#include <stop_token>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/firewall/store.h"

namespace mirn::app::testing {

std::ostream& operator<<(std::ostream& out, const Reply& reply) {
  static constexpr const char* kinds[] = {"Result", "CommandError", "ShellError"};
  return out << kinds[static_cast<int>(reply.kind)] << " " << reply.body;
}

AppFixture::AppFixture() {
  // The real firewall check, against a test store of our own.
  setenv(platform::kFirewallTestStoreVariable, (folder_.path() + "/firewall-rules.json").c_str(), 1);
  mirn::testing::recording_log().take();
}

AppFixture::~AppFixture() {
  runtime_.shutdown();
  unsetenv(platform::kFirewallTestStoreVariable);
}

std::filesystem::path AppFixture::settings_path() const {
  return std::filesystem::path(folder_.path()) / "settings.json";
}

DesktopSystem AppFixture::counting_system() {
  DesktopSystem system;
  system.check_firewall = [this](std::uint16_t port) {
    ++firewall_checks;
    return network::check_firewall_status(port);
  };
  system.list_adapters = [this] {
    ++adapter_listings;
    std::lock_guard guard(adapters_lock_);
    return adapters_;
  };
  system.configure_firewall = [this](std::uint16_t port,
                                     std::stop_token) -> std::expected<network::FirewallStatus, std::string> {
    ++firewall_configurations;
    std::lock_guard guard(adapters_lock_);
    if (configure_answer_) return configure_answer_(port);
    return std::unexpected(std::string("not set up"));
  };
  return system;
}

void AppFixture::make_state(settings::LoadedSettings loaded, DesktopSystem system) {
  AppContext context{.shell = shell_,
                     .executor = runtime_.executor(),
                     .blocking_pool = runtime_.blocking_pool(),
                     .clock = clock_,
                     .system = std::move(system),
                     .stop_waits = stop_waits_,
                     .service_timing = service_timing_};
  state_ = new_app_state(std::move(context), settings_path(), std::move(loaded));
}

void AppFixture::make_state(settings::LoadedSettings loaded) { make_state(std::move(loaded), counting_system()); }

void AppFixture::set_adapters(std::vector<network::NetworkAdapter> adapters) {
  std::lock_guard guard(adapters_lock_);
  adapters_ = std::move(adapters);
}

void AppFixture::set_configure_answer(
    std::function<std::expected<network::FirewallStatus, std::string>(std::uint16_t)> answer) {
  std::lock_guard guard(adapters_lock_);
  configure_answer_ = std::move(answer);
}

Reply AppFixture::call(std::string_view name, std::string_view args) { return call_with(state_, name, args); }

Reply AppFixture::call_with(std::shared_ptr<AppState> state, std::string_view name, std::string_view args) {
  auto answered = std::make_shared<std::promise<Reply>>();
  auto future = answered->get_future();
  dispatch_command(std::move(state), name, args, [answered](PageReply reply) {
    answered->set_value({reply.kind, std::move(reply.body)});
  });
  return future.get();
}

void AppFixture::edit_settings(std::function<void(settings::AppSettings&)> edit) {
  run([](std::shared_ptr<AppState> state,
         std::function<void(settings::AppSettings&)> edit) -> boost::asio::awaitable<int> {
    auto main = co_await state->main.lock();
    edit(main->settings);
    co_return 0;
  }(state_, std::move(edit)));
}

void AppFixture::run_to_end(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(runtime_.executor(), std::move(task), boost::asio::use_future).get();
}

network::NetworkAdapter private_adapter(std::string name, std::string category, bool resolved) {
  network::NetworkAdapter adapter;
  adapter.id = name + "|192.168.1.20";
  adapter.name = name;
  adapter.profile_name = "Heimnetz";
  adapter.address = 0xC0A80114;
  adapter.prefix_length = 24;
  adapter.netmask = 0xFFFFFF00;
  adapter.network_id = resolved ? "{5F0D9A3B-0C1E-4E56-9C1B-2D4C7A9E1F20}|192.168.1.0/24" : "unresolved|192.168.1.0/24";
  adapter.category = std::move(category);
  adapter.profile_resolved = resolved;
  return adapter;
}

}  // namespace mirn::app::testing
