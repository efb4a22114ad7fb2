// Stands in for the desktop program's start: the internal firewall mode is
// examined first; a normal start is reported with exit code 42. With
// "--status <port>" it prints the firewall status as the window would get it,
// judged for this same program file.
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "network/firewall_status.h"
#include "network/internal_firewall_mode.h"

int main(int argc, char** argv) {
  if (auto code = mirn::network::run_internal_firewall_mode({argv, static_cast<std::size_t>(argc)})) return *code;
  if (argc == 3 && std::string_view(argv[1]) == "--status") {
    auto port = mirn::network::parse_port_text(argv[2]);
    if (!port) return 2;
    auto status = mirn::network::check_firewall_status(*port);
    std::puts(mirn::network::firewall_status_to_json(status).dump().c_str());
    return 0;
  }
  return 42;
}
