#include "platform/process/pipe_signal.h"

#include <signal.h>

namespace mirn::platform {

void ignore_pipe_signal() noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace mirn::platform
