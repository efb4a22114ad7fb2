#pragma once

#include <memory>

#include "app/page_events/shell_handle.h"
#include "service/state/service_observer.h"

namespace mirn::app {

// The observer the desktop program gives each service it starts: every
// report becomes the page's event for all windows, and each of the two
// stops also sets the tray's tooltip first. Session and transfer records
// are copied into their events and written as the page's JSON only when
// their batch goes out, on the shell's main loop. Keeps the observer's
// contract because the shell's calls do: they return at once, from any
// thread, and take no lock of the service.
class PageEventObserver final : public service::ServiceObserver {
 public:
  explicit PageEventObserver(std::shared_ptr<ShellHandle> shell) : shell_(std::move(shell)) {}

  void sessions_changed(const service::SessionChange& change) override;
  void transfer_updated(const service::TransferUpdate& update) override;
  void stopped_when_idle() override;
  void network_lost() override;

 private:
  std::shared_ptr<ShellHandle> shell_;  // never null
};

}  // namespace mirn::app
