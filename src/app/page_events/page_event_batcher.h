#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/page_events/page_event.h"

namespace mirn::app {

// The page's work must follow the clock, not the rate at which a phone sends requests: the events to the
// window go out in batches, at most one every 250 ms, each batch in one call into the page.
inline constexpr auto kPageEventBatchInterval = std::chrono::milliseconds(250);

// Collects the events for the window and merges the events of one transfer (those with the same
// TransferSlot key): a batch holds each transfer once, with its last state, placed where the transfer first
// appeared in the batch. When the transfer both started and ended within the batch, its start goes first,
// so the page sees every start and every final state. Other events pass unchanged, in order. Payloads are
// written when the batch is taken, outside the lock, so adding never waits for them. Safe from any thread.
class PageEventBatcher {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Queues `event`. Answers the time at which the caller must run take() when no run is due yet.
  [[nodiscard]] std::optional<TimePoint> add(PendingPageEvent event, TimePoint now);
  // An event whose payload is written already; never merged.
  [[nodiscard]] std::optional<TimePoint> add(PageEvent event, TimePoint now);

  // The events queued so far, in order, with their payloads written; empty when there are none. An event
  // whose payload cannot be written is left out; the run counts for the interval all the same.
  [[nodiscard]] std::vector<PageEvent> take(TimePoint now);

 private:
  struct Entry {
    std::string name;
    PagePayloadWriter payload;
    // The transfer's start, kept while the batch holds a later state of the same transfer.
    std::optional<PagePayloadWriter> start_payload;
    bool final_state = false;
  };

  std::optional<TimePoint> schedule(TimePoint now);

  std::mutex mutex_;
  std::vector<Entry> queue_;                                // guarded by mutex_
  std::unordered_map<std::string, std::size_t> transfers_;  // transfer key → index in queue_, guarded by mutex_
  bool run_due_ = false;                                    // guarded by mutex_
  std::optional<TimePoint> last_sent_;                      // guarded by mutex_
};

}  // namespace mirn::app
