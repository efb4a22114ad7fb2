// Stands in for the desktop program's start: the internal firewall mode is
// examined first; a normal start is reported with exit code 42.
#include "network/internal_firewall_mode.h"

int main(int argc, char** argv) {
  if (auto code = mirn::network::run_internal_firewall_mode({argv, static_cast<std::size_t>(argc)})) return *code;
  return 42;
}
