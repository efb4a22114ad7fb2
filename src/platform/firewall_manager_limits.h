#pragma once

#include <chrono>

namespace mirn::platform {

// How long each firewall manager may take to answer before it counts as
// hung: its program is ended, or its call given up. The program always uses
// these; a caller that makes a manager hang on purpose may pass shorter ones.
struct FirewallManagerLimits {
  // ufw is a Python program that rewrites its rule files and reloads the
  // kernel's tables; a few seconds even on a loaded host.
  std::chrono::milliseconds ufw{10000};
  // nft answers at once; longer means it hangs (on a kernel lock, say).
  std::chrono::milliseconds nft{5000};
  // firewalld writes its zone files and rebuilds its nftables tables inside
  // its calls: seconds on a loaded host.
  std::chrono::milliseconds firewalld_call{10000};
  // Connecting and authenticating to the system bus.
  std::chrono::milliseconds bus_connect{5000};
};

}  // namespace mirn::platform
