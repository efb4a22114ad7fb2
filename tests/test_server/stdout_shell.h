#pragma once

// The window shell of the test server: every event and tooltip becomes one
// JSON line on standard output, in the order of the calls.

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "common/shell_handle.h"

namespace mirn::test_server {

class StdoutShell final : public ShellHandle {
 public:
  bool emit_to_all_windows(std::string_view event, std::string payload_json) override {
    // The payload is already JSON text; it goes out as it is.
    nlohmann::ordered_json name = std::string{event};
    write_line("{\"emit\":" + name.dump() + ",\"payload\":" + payload_json + "}");
    return true;
  }

  bool set_tray_tooltip(std::string_view, std::string_view tooltip) override {
    nlohmann::ordered_json line;
    line["tooltip"] = std::string{tooltip};
    write_line(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return true;
  }

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace mirn::test_server
