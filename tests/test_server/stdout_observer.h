#pragma once

// The service's observer in the test server: every report becomes JSON
// lines on standard output, in the order of the calls, with the names,
// payloads and tooltips the desktop window gets: {"emit":name,"payload":…}
// for an event, {"tooltip":…} before the event of a stop. The integration
// tests read the session and transfer lines.

#include <cstdio>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/page_events/window_records.h"
#include "app/page_events/window_texts.h"
#include "common/compact_json.h"
#include "service/state/service_observer.h"

namespace mirn::test_server {

namespace window_texts = app::window_texts;

class StdoutObserver final : public service::ServiceObserver {
 public:
  void sessions_changed(const service::SessionChange& change) override {
    emit(window_texts::kSessionsChanged, write_compact(app::session_change_to_json(change)));
  }

  void transfer_updated(const service::TransferUpdate& update) override {
    emit(window_texts::kTransferUpdated, write_compact(app::transfer_update_to_json(update)));
  }

  void stopped_when_idle() override {
    tooltip(window_texts::kTooltipIdleStop);
    emit(window_texts::kServiceStatusChanged, std::string{window_texts::kIdleStopPayload});
  }

  void network_lost() override {
    tooltip(window_texts::kTooltipNetworkLost);
    emit(window_texts::kNetworkChanged, std::string{window_texts::kNetworkLostPayload});
  }

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  // A payload that cannot be written leaves its event out, as the window does.
  void emit(std::string_view event, const std::expected<std::string, std::string>& payload_json) {
    if (!payload_json) return;
    // The payload is already JSON text; it goes out as it is.
    nlohmann::ordered_json name = std::string{event};
    write_line("{\"emit\":" + name.dump() + ",\"payload\":" + *payload_json + "}");
  }

  void tooltip(std::string_view text) {
    nlohmann::ordered_json line;
    line["tooltip"] = std::string{text};
    write_line(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  std::mutex mutex_;
};

}  // namespace mirn::test_server
