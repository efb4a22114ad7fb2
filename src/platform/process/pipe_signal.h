#pragma once

namespace mirn::platform {

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of ending the process. Called first thing in main, before any
// thread starts: a phone that drops its connection must cost one download,
// never the service, and no send of the program can be left to guard
// itself (sendfile has no MSG_NOSIGNAL). Some libraries the shell loads
// happen to ignore the signal as well; the program must not depend on it.
// Children that the program starts get the default back at their spawn.
void ignore_pipe_signal() noexcept;

}  // namespace mirn::platform
