#include "app/window/page_event_batcher.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/window/window_texts.h"

namespace mirn::app {
namespace {

struct TransferIdentity {
  std::string key;
  bool final_state = false;
};

// The transfer a "transfer-updated" payload is about; nothing for a payload without serviceId, transfer id
// and state, which then passes as an event of its own.
std::optional<TransferIdentity> transfer_identity(const PageEvent& event) {
  if (event.name != window_texts::kTransferUpdated) return std::nullopt;
  const auto payload = nlohmann::json::parse(event.payload_json, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  const auto service = payload.find("serviceId");
  const auto transfer = payload.find("transfer");
  if (service == payload.end() || !service->is_string() || transfer == payload.end() || !transfer->is_object()) {
    return std::nullopt;
  }
  const auto id = transfer->find("id");
  const auto state = transfer->find("state");
  if (id == transfer->end() || !id->is_string() || state == transfer->end() || !state->is_string()) {
    return std::nullopt;
  }
  // The unit separator cannot occur in either JSON string unescaped, so the key is unambiguous.
  return TransferIdentity{.key = service->get<std::string>() + '\x1f' + id->get<std::string>(),
                          .final_state = state->get<std::string>() != "active"};
}

}  // namespace

std::optional<PageEventBatcher::TimePoint> PageEventBatcher::schedule(TimePoint now) {
  if (run_due_ || queue_.empty()) return std::nullopt;
  run_due_ = true;
  if (!last_sent_) return now;
  return std::max(now, *last_sent_ + kPageEventBatchInterval);
}

std::optional<PageEventBatcher::TimePoint> PageEventBatcher::add(PageEvent event, TimePoint now) {
  auto identity = transfer_identity(event);
  const std::lock_guard lock(mutex_);
  if (!identity) {
    queue_.push_back(Entry{.event = std::move(event), .start_payload = std::nullopt, .final_state = false});
    return schedule(now);
  }
  const auto known = transfers_.find(identity->key);
  if (known == transfers_.end()) {
    transfers_.emplace(std::move(identity->key), queue_.size());
    std::optional<std::string> start;
    if (!identity->final_state) start = event.payload_json;
    queue_.push_back(
        Entry{.event = std::move(event), .start_payload = std::move(start), .final_state = identity->final_state});
    return schedule(now);
  }
  Entry& entry = queue_[known->second];
  entry.event.payload_json = std::move(event.payload_json);
  entry.final_state = identity->final_state;
  return schedule(now);
}

std::vector<PageEvent> PageEventBatcher::take(TimePoint now) {
  const std::lock_guard lock(mutex_);
  run_due_ = false;
  if (queue_.empty()) return {};
  std::vector<PageEvent> batch;
  batch.reserve(queue_.size());
  for (Entry& entry : queue_) {
    if (entry.start_payload && entry.final_state) {
      batch.push_back(PageEvent{.name = entry.event.name, .payload_json = std::move(*entry.start_payload)});
    }
    batch.push_back(std::move(entry.event));
  }
  queue_.clear();
  transfers_.clear();
  last_sent_ = now;
  return batch;
}

}  // namespace mirn::app
