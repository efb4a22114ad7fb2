#pragma once

#include <functional>
#include <memory>

#include "app/shell/single_instance/instance_guard.h"
#include "app/shell/single_instance/instance_request.h"

using GMainContext = struct _GMainContext;

namespace mirn::app::shell {

// Serves the first instance's socket from a GLib main context without ever blocking it: accepting and
// reading are both driven by readiness, so a later start that connects and then hangs holds only its own
// connection, and that for at most 2 s, and no more than one request's bytes. Every complete request is answered
// and calls on_show_request on that context's thread.
class InstanceListener {
 public:
  // context null = the default main context. The listener must not outlive `primary`.
  InstanceListener(const PrimaryInstance& primary, std::function<void(ShowRequest)> on_show_request,
                   GMainContext* context = nullptr);
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  ~InstanceListener();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirn::app::shell
