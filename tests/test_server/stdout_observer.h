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

#include "app/page_events/page_event_records.h"
#include "app/page_events/page_event_texts.h"
#include "common/compact_json.h"
#include "service/state/service_observer.h"

namespace mirn::test_server {

namespace page_event_texts = app::page_event_texts;

class StdoutObserver final : public service::ServiceObserver {
 public:
  void sessions_changed(const service::SessionChange& change) override {
    emit(page_event_texts::kSessionsChanged, write_compact(app::session_change_to_json(change)));
  }

  void transfer_updated(const service::TransferUpdate& update) override {
    emit(page_event_texts::kTransferUpdated, write_compact(app::transfer_update_to_json(update)));
  }

  void stopped_when_idle() override {
    tooltip(page_event_texts::kTooltipIdleStop);
    emit(page_event_texts::kServiceStatusChanged, std::string{page_event_texts::kIdleStopPayload});
  }

  void network_lost() override {
    tooltip(page_event_texts::kTooltipNetworkLost);
    emit(page_event_texts::kNetworkChanged, std::string{page_event_texts::kNetworkLostPayload});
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
