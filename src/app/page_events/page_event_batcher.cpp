#include "app/page_events/page_event_batcher.h"

#include <algorithm>
#include <utility>

namespace mirn::app {
namespace {

void append_written(std::vector<PageEvent>& batch, const std::string& name, const PagePayloadWriter& write) {
  auto payload = write();
  if (payload) batch.push_back(PageEvent{.name = name, .payload_json = std::move(*payload)});
}

}  // namespace

std::optional<PageEventBatcher::TimePoint> PageEventBatcher::schedule(TimePoint now) {
  if (run_due_ || queue_.empty()) return std::nullopt;
  run_due_ = true;
  if (!last_sent_) return now;
  return std::max(now, *last_sent_ + kPageEventBatchInterval);
}

std::optional<PageEventBatcher::TimePoint> PageEventBatcher::add(PageEvent event, TimePoint now) {
  PagePayloadWriter written = [payload = std::move(event.payload_json)] { return std::optional{payload}; };
  return add(PendingPageEvent{.name = std::move(event.name), .write_payload = std::move(written), .transfer = {}}, now);
}

std::optional<PageEventBatcher::TimePoint> PageEventBatcher::add(PendingPageEvent event, TimePoint now) {
  const bool final_state = event.transfer && event.transfer->final_state;
  Entry entry{.name = std::move(event.name),
              .payload = std::move(event.write_payload),
              .start_payload = std::nullopt,
              .final_state = final_state};
  const std::lock_guard lock(mutex_);
  if (!event.transfer) {
    queue_.push_back(std::move(entry));
    return schedule(now);
  }
  const auto known = transfers_.find(event.transfer->key);
  if (known == transfers_.end()) {
    transfers_.emplace(std::move(event.transfer->key), queue_.size());
    if (!final_state) entry.start_payload = entry.payload;
    queue_.push_back(std::move(entry));
    return schedule(now);
  }
  Entry& queued = queue_[known->second];
  queued.payload = std::move(entry.payload);
  queued.final_state = final_state;
  return schedule(now);
}

std::vector<PageEvent> PageEventBatcher::take(TimePoint now) {
  std::vector<Entry> taken;
  {
    const std::lock_guard lock(mutex_);
    run_due_ = false;
    if (queue_.empty()) return {};
    taken.swap(queue_);
    transfers_.clear();
    last_sent_ = now;
  }
  std::vector<PageEvent> batch;
  batch.reserve(taken.size());
  for (const Entry& entry : taken) {
    if (entry.start_payload && entry.final_state) append_written(batch, entry.name, *entry.start_payload);
    append_written(batch, entry.name, entry.payload);
  }
  return batch;
}

}  // namespace mirn::app
