// Stands in for the desktop program's end, without a window: the same log,
// single-instance claim, shared runtime and exit steps as mirn.
//
//   mirn_exit_probe <folder> <exit code> blocked|idle
//
// "blocked" leaves one blocking-pool job waiting on a latch that never
// opens. The probe writes "ending" to stdout when it begins its exit.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/post.hpp>

#include "app/logging/init_logging.h"
#include "app/setup/program_exit.h"
#include "app/shell/single_instance/instance_guard.h"
#include "common/clock.h"
#include "service/runtime.h"

namespace {

constexpr int kUsage = 64;
constexpr int kNotFirst = 65;

void say(std::string_view line) { (void)::write(STDOUT_FILENO, line.data(), line.size()); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace mirn;
  if (argc != 4) return kUsage;
  const fs::path folder = argv[1];
  const std::string_view code_text = argv[2];
  int code = 0;
  if (std::from_chars(code_text.data(), code_text.data() + code_text.size(), code).ec != std::errc{}) return kUsage;
  const std::string_view mode = argv[3];
  if (mode != "blocked" && mode != "idle") return kUsage;

  if (!app::init_logging(folder / "logs", std::make_shared<const SystemClock>())) return kUsage;
  const app::shell::InstancePaths paths{folder / "instance", folder / "instance" / "instance.lock",
                                        folder / "instance" / "instance.sock"};
  auto claimed = app::shell::claim_single_instance(paths);
  if (!claimed || !std::holds_alternative<app::shell::PrimaryInstance>(*claimed)) return kNotFirst;
  std::optional<app::shell::PrimaryInstance> instance(std::move(std::get<app::shell::PrimaryInstance>(*claimed)));

  // Never destroyed, as in mirn: the process ends with it.
  auto* runtime = new service::Runtime();
  if (mode == "blocked") {
    auto* never = new std::latch(1);
    std::promise<void> started;
    auto job_started = started.get_future();
    boost::asio::post(runtime->blocking_pool(), [never, &started] {
      started.set_value();
      never->wait();
    });
    job_started.wait();
  }
  say("ending\n");
  app::end_runtime_for_exit(*runtime);
  instance.reset();
  app::end_process(code);
}
