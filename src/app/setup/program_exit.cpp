#include "app/setup/program_exit.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "common/log.h"
#include "service/runtime.h"

namespace mirn::app {
namespace {

constexpr std::string_view kLogJobsAbandonedAtExit =
    "blocking jobs still running at exit; the program ends without them";

}  // namespace

void end_runtime_for_exit(service::Runtime& runtime) {
  if (runtime.shutdown_within(kRuntimeExitBound) == service::RuntimeEnd::finished) return;
  log::logger(log::kCommandsTarget)
      .warn("{} waited_ms={}", kLogJobsAbandonedAtExit, std::chrono::milliseconds(kRuntimeExitBound).count());
}

void end_process(int code) {
  (void)log::flush_within(kLogFlushExitBound);
  std::fflush(stdout);
  std::fflush(stderr);
  // Static destructors would only race the threads of the web view, the log
  // and any job that is still running.
  ::_exit(code);
}

}  // namespace mirn::app
