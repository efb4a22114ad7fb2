#include "service/state/journal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/rfc3339.h"
#include "service/state/service_events.h"
#include "service/state/service_state.h"

namespace mirn::service {

namespace {

TransferProgress progress_from_record(const TransferRecord& record, MonotonicTime now) {
  return TransferProgress{record.bytes_per_second,  now, now, record.transferred_bytes, record.transferred_bytes,
                          record.speed_sample_count};
}

void apply_update(TransferRecord& record, const TransferProgress& progress, std::uint64_t bytes,
                  std::optional<TransferState> new_state, const std::string& time_text) {
  if (bytes > record.transferred_bytes) record.last_progress_at = time_text;
  record.transferred_bytes = bytes;
  record.bytes_per_second = progress.speed;
  record.speed_sample_count = progress.sample_count;
  if (new_state) record.state = *new_state;
  if (new_state && is_final(*new_state) && !record.finished_at) record.finished_at = time_text;
  record.updated_at = time_text;
}

}  // namespace

void take_speed_sample(TransferProgress& progress, std::uint64_t bytes, MonotonicTime now) noexcept {
  if (bytes == progress.sample_bytes) return;
  if (bytes < progress.sample_bytes) {
    progress.sample_bytes = bytes;
    progress.sample_at = now;
    progress.speed.reset();
    progress.sample_count = 0;
    return;
  }
  // Updates come as the socket takes the pieces: several within a
  // millisecond, then none for a second or more. A rate over so short a
  // time is the burst's, not the transfer's, so a sample waits until a
  // second has passed and then takes all the bytes since the last one.
  const auto elapsed = now > progress.sample_at ? now - progress.sample_at : MonotonicTime::duration::zero();
  if (elapsed < kSpeedSampleInterval) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = static_cast<double>(bytes - progress.sample_bytes) / seconds;
  progress.speed = progress.speed ? 0.25 * rate + 0.75 * *progress.speed : rate;
  if (progress.sample_count < std::numeric_limits<std::uint32_t>::max()) ++progress.sample_count;
  progress.sample_bytes = bytes;
  progress.sample_at = now;
}

bool decide_event(TransferProgress& progress, std::uint64_t bytes, MonotonicTime now, bool final_update) noexcept {
  const std::uint64_t added = bytes > progress.last_event_bytes ? bytes - progress.last_event_bytes : 0;
  const bool interval_passed = now >= progress.last_event_at && now - progress.last_event_at >= kEventInterval;
  const bool send = final_update || added > kEventByteStep || interval_passed;
  progress.held_back = !send;
  if (send) {
    progress.last_event_bytes = bytes;
    progress.last_event_at = now;
  }
  return send;
}

void apply_retention(std::vector<TransferRecord>& journal) {
  while (journal.size() > kJournalRetention) {
    auto oldest_finished =
        std::find_if(journal.begin(), journal.end(), [](const TransferRecord& r) { return is_final(r.state); });
    if (oldest_finished == journal.end()) return;
    journal.erase(oldest_finished);
  }
}

boost::asio::awaitable<void> start_transfer(ServiceState& service, std::string id, std::string session_id,
                                            TransferDirection direction, std::string name, std::uint64_t total_bytes) {
  const std::string time_text = format_rfc3339(service.clock->wall_now());
  TransferRecord record;
  record.id = id;
  record.session_id = std::move(session_id);
  record.direction = direction;
  record.name = std::move(name);
  record.started_at = time_text;
  record.total_bytes = total_bytes;
  record.updated_at = time_text;
  {
    auto journal = co_await service.journal.lock();
    journal->push_back(record);
    apply_retention(*journal);
  }
  {
    auto progress = co_await service.transfer_progress.lock();
    const MonotonicTime now = service.clock->monotonic_now();
    progress->insert_or_assign(id, TransferProgress{std::nullopt, now, now, 0, 0, 0});
  }
  report_transfer_updated(service, TransferUpdate{service.service_id, std::move(record)});
}

boost::asio::awaitable<void> update_transfer(ServiceState& service, std::string id, std::uint64_t transferred_bytes,
                                             std::optional<TransferState> new_state) {
  const MonotonicTime now = service.clock->monotonic_now();
  const std::string time_text = format_rfc3339(service.clock->wall_now());
  const bool final_update = new_state && is_final(*new_state);
  std::optional<TransferRecord> announced;
  bool hold_began = false;
  {
    auto journal_guard = co_await service.journal.lock();
    auto& journal = *journal_guard;
    auto record = std::find_if(journal.begin(), journal.end(), [&](const TransferRecord& r) { return r.id == id; });
    if (record == journal.end()) co_return;

    auto progress_guard = co_await service.transfer_progress.lock_after(journal_guard);
    auto& progress_map = *progress_guard;
    auto entry = progress_map.find(id);
    if (entry == progress_map.end()) entry = progress_map.emplace(id, progress_from_record(*record, now)).first;
    TransferProgress& progress = entry->second;

    take_speed_sample(progress, transferred_bytes, now);
    const bool was_held_back = progress.held_back;
    const bool send = decide_event(progress, transferred_bytes, now, final_update);
    apply_update(*record, progress, transferred_bytes, new_state, time_text);
    if (send) announced = *record;
    hold_began = progress.held_back && !was_held_back;
    if (final_update) progress_map.erase(entry);
  }
  service.last_activity.store(service.clock->monotonic_now(), std::memory_order_relaxed);
  if (hold_began) service.held_back_updates.send(now);
  if (announced) {
    report_transfer_updated(service, TransferUpdate{service.service_id, std::move(*announced)});
  }
}

boost::asio::awaitable<std::optional<MonotonicTime>> announce_due_held_back_updates(ServiceState& service) {
  std::vector<TransferRecord> announced;
  std::optional<MonotonicTime> next_due;
  {
    auto journal_guard = co_await service.journal.lock();
    auto& journal = *journal_guard;
    auto progress_guard = co_await service.transfer_progress.lock_after(journal_guard);
    const MonotonicTime now = service.clock->monotonic_now();
    for (auto& [id, progress] : *progress_guard) {
      if (!progress.held_back) continue;
      auto record = std::find_if(journal.begin(), journal.end(), [&](const TransferRecord& r) { return r.id == id; });
      if (record == journal.end()) {
        progress.held_back = false;
        continue;
      }
      const MonotonicTime due = progress.last_event_at + kEventInterval;
      if (now < due) {
        next_due = next_due ? std::min(*next_due, due) : due;
        continue;
      }
      progress.held_back = false;
      progress.last_event_bytes = record->transferred_bytes;
      progress.last_event_at = now;
      announced.push_back(*record);
    }
  }
  for (auto& record : announced)
    report_transfer_updated(service, TransferUpdate{service.service_id, std::move(record)});
  co_return next_due;
}

boost::asio::awaitable<void> announce_held_back_updates(ServiceState& service) {
  auto holds = service.held_back_updates.subscribe();
  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer{executor};
  for (;;) {
    const auto next_due = co_await announce_due_held_back_updates(service);
    if (!next_due) {
      const auto changed = co_await holds.changed();
      if (!changed) co_return;
      continue;
    }
    // A hold that begins during this wait is looked at when it ends, which
    // is no later than the interval after that hold began.
    const auto wait = *next_due - service.clock->monotonic_now();
    timer.expires_after(std::max(wait, MonotonicTime::duration::zero()));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<void> clear_finished_transfers(ServiceState& service) {
  auto journal = co_await service.journal.lock();
  std::erase_if(*journal, [](const TransferRecord& r) { return is_final(r.state); });
}

boost::asio::awaitable<std::uint64_t> count_active_transfers(ServiceState& service) {
  auto journal = co_await service.journal.lock();
  const auto active =
      std::ranges::count_if(*journal, [](const TransferRecord& r) { return r.state == TransferState::active; });
  co_return static_cast<std::uint64_t>(active);
}

boost::asio::awaitable<std::vector<TransferRecord>> journal_snapshot(ServiceState& service) {
  auto journal = co_await service.journal.lock();
  co_return *journal;
}

}  // namespace mirn::service
