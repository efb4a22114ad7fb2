// Stands in for the desktop program's start: the internal firewall mode is
// examined first; a normal start is reported with exit code 42. With
// "--status <port>" it prints the firewall status as the window would get it,
// judged for this same program file.
//
// Leading "--<manager>-limit-ms=<n>" options (ufw, nft, firewalld) shorten
// that manager's limit in the internal mode and the status, so that a test
// of a hung manager waits for a short bound rather than the program's; they
// are taken off before the mode sees the command line.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/network_records.h"
#include "network/firewall_status.h"
#include "network/internal_firewall_mode.h"

namespace {

using mirn::platform::FirewallManagerLimits;

// Sets the limit a "--<manager>-limit-ms=<n>" option names. False for any
// other argument, and for a number that does not parse.
bool took_limit_option(std::string_view argument, FirewallManagerLimits& limits) {
  struct Option {
    std::string_view prefix;
    std::chrono::milliseconds* limit;
  };
  const Option options[] = {{"--ufw-limit-ms=", &limits.ufw},
                            {"--nft-limit-ms=", &limits.nft},
                            {"--firewalld-limit-ms=", &limits.firewalld_call}};
  for (const auto& option : options) {
    if (!argument.starts_with(option.prefix)) continue;
    const std::string_view number = argument.substr(option.prefix.size());
    long long milliseconds = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), milliseconds);
    if (parsed.ec != std::errc{} || parsed.ptr != number.data() + number.size()) return false;
    *option.limit = std::chrono::milliseconds{milliseconds};
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  FirewallManagerLimits limits;
  int next = 1;
  while (next < argc && took_limit_option(argv[next], limits)) ++next;
  std::vector<const char*> arguments{argv[0]};
  arguments.insert(arguments.end(), argv + next, argv + argc);

  if (auto code = mirn::network::run_internal_firewall_mode(arguments, limits)) return *code;
  if (arguments.size() == 3 && std::string_view(arguments[1]) == "--status") {
    auto port = mirn::network::parse_port_text(arguments[2]);
    if (!port) return 2;
    auto status = mirn::network::check_firewall_status(*port, limits);
    std::puts(mirn::app::firewall_status_to_json(status).dump().c_str());
    return 0;
  }
  return 42;
}
