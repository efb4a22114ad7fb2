#pragma once

// The transfer journal: one record per upload or download, oldest first,
// with a smoothed speed, its changes reported to the observer at a
// throttled rate.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/clock.h"
#include "service/state/transfer_record.h"

namespace mirn::service {

struct ServiceState;

inline constexpr std::size_t kJournalRetention = 100;
inline constexpr std::uint64_t kEventByteStep = 0xFFFFF;  // more than this since the last event: send
inline constexpr auto kEventInterval = std::chrono::milliseconds(250);
// The shortest time a speed sample covers.
inline constexpr auto kSpeedSampleInterval = std::chrono::seconds(1);

struct TransferProgress {
  std::optional<double> speed;
  MonotonicTime last_event_at;
  MonotonicTime sample_at;
  std::uint64_t last_event_bytes = 0;
  std::uint64_t sample_bytes = 0;
  std::uint32_t sample_count = 0;
  // The last update was not reported: the record holds more than the
  // window was told.
  bool held_back = false;
};

using TransferProgressMap = std::unordered_map<std::string, TransferProgress>;

// Appends an active record and announces it.
boost::asio::awaitable<void> start_transfer(ServiceState& service, std::string id, std::string session_id,
                                            TransferDirection direction, std::string name, std::uint64_t total_bytes);

// The one way a record changes after its start. An unknown id changes
// nothing. A start, a final state, 1 MiB or more since the last report, or
// 250 ms since it is reported as a transfer update.
boost::asio::awaitable<void> update_transfer(ServiceState& service, std::string id, std::uint64_t transferred_bytes,
                                             std::optional<TransferState> new_state);

// Reports every held-back update whose 250 ms since the last report have
// passed on the service's clock, once. Answers when the next held-back one
// falls due; none when nothing is held back.
boost::asio::awaitable<std::optional<MonotonicTime>> announce_due_held_back_updates(ServiceState& service);

// Runs for the service's life, until cancelled: reports each held-back
// update as it falls due, so a transfer that goes quiet still shows what it
// reached. Waits for a real timer, then judges by the service's clock.
boost::asio::awaitable<void> announce_held_back_updates(ServiceState& service);

// Removes every record in a final state; nothing is reported.
boost::asio::awaitable<void> clear_finished_transfers(ServiceState& service);

boost::asio::awaitable<std::uint64_t> count_active_transfers(ServiceState& service);

// A copy of every record, oldest first.
boost::asio::awaitable<std::vector<TransferRecord>> journal_snapshot(ServiceState& service);

// The parts of an update that need no lock, for the journal's own use and
// its tests: the speed sample (taken once a second has passed since the
// last one; the bytes in between count toward it) and the event decision,
// which marks an update it does not send as held back.
void take_speed_sample(TransferProgress& progress, std::uint64_t bytes, MonotonicTime now) noexcept;
bool decide_event(TransferProgress& progress, std::uint64_t bytes, MonotonicTime now, bool final_update) noexcept;

// Drops the oldest records that are not active while more than 100 remain.
void apply_retention(std::vector<TransferRecord>& journal);

}  // namespace mirn::service
