#pragma once

#include "async/oneshot.h"

namespace mirn::service {

// Sent, or dropped, by the desktop side to stop the service.
struct ShutdownRequest {};
using ShutdownSignal = async::OneshotReceiver<ShutdownRequest>;
using ShutdownSender = async::OneshotSender<ShutdownRequest>;

}  // namespace mirn::service
