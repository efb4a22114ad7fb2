// Preloaded into mirn to take away what the window shell's libraries do to
// SIGPIPE: GTK at its start and GIO at its first socket set it to be
// ignored with signal(). This keeps mirn's SIGPIPE where the program's own
// code left it, so that a test sees whether that code alone survives a
// phone that drops its download (test_mirn_tray.py).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>

sighandler_t signal(int number, sighandler_t handler) {
  static sighandler_t (*next)(int, sighandler_t);
  if (!next) next = (sighandler_t(*)(int, sighandler_t))dlsym(RTLD_NEXT, "signal");
  if (number != SIGPIPE) return next(number, handler);
  struct sigaction current;
  if (sigaction(SIGPIPE, NULL, &current) != 0) return SIG_ERR;
  return current.sa_handler;
}
