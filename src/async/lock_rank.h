#pragma once

// Lock ranks: every lock of the program has a place in one order, and a
// holder may only take locks of a higher rank. Debug builds check it and
// end the program with both locks named; release builds check nothing.
//
// A blocking lock is known to its thread, so a blocking lock taken while
// another is held on the same thread is always checked. An asynchronous
// lock is held by a task that moves between threads and shares them with
// other tasks; no thread knows what it holds. A task that takes a second
// asynchronous lock therefore shows the guards it holds (`lock_after`), and
// those are checked. Waiting for an asynchronous lock while this thread
// holds a blocking one is always a fault: the wait would keep the blocking
// lock across a suspension.

#include <cstdint>
#include <string_view>

namespace mirn::async {

struct LockRank {
  std::uint16_t order = 0;
  std::string_view name;
};

// Ends the program when `wanted` may not be taken while `held` is held.
void check_lock_order(const LockRank& held, const LockRank& wanted) noexcept;

// The blocking locks this thread holds, for the checks above.
void note_blocking_lock_taken(const LockRank& rank) noexcept;
void note_blocking_lock_released(const LockRank& rank) noexcept;

// Ends the program when this thread holds a blocking lock and is about to
// wait for the asynchronous lock `wanted`.
void check_no_blocking_lock_held(const LockRank& wanted) noexcept;

}  // namespace mirn::async
