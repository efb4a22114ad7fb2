#pragma once

#include <chrono>

namespace mirn::platform {

// How long each firewall manager may take to answer before it counts as
// hung: its program is ended, or its call given up. The program always uses
// these; a caller that makes a manager hang on purpose may pass shorter ones.
struct FirewallManagerLimits {
  // ufw is a Python program that rewrites its rule files and reloads the
  // kernel's tables. With a build of 24 jobs on the two cores it ran on
  // (load 28-32, bench/ufw_calls_bench.sh) each call the program makes took
  // 1.0-2.3 s, and on a host of two cores at load 23 1.6-4.3 s, where
  // `ufw --force enable` (which reloads all it has, as a slow reload inside a
  // call would) took 11.85 s: 20 s stays well above that and keeps a set-up's
  // ten or so calls inside the elevated run's five minutes.
  std::chrono::milliseconds ufw{20000};
  // nft answers at once; longer means it hangs (on a kernel lock, say).
  std::chrono::milliseconds nft{5000};
  // firewalld writes its zone files and rebuilds its nftables tables inside
  // its calls: seconds on a loaded host.
  std::chrono::milliseconds firewalld_call{10000};
  // Connecting and authenticating to the system bus.
  std::chrono::milliseconds bus_connect{5000};
};

}  // namespace mirn::platform
