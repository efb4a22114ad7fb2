#include "cleanup_firewall_rules.h"

namespace {
constexpr int kArgumentsGiven = 2;
}

int main(int argc, char**) {
  if (argc > 1) return kArgumentsGiven;
  return mirn::firewall_cleanup::run();
}
