#include "async/lock_rank.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/fatal.h"

namespace mirn::async {

namespace {

#ifndef NDEBUG
// Plain pointers to the ranks of the locks' owners, which outlive every
// guard of theirs.
thread_local std::vector<const LockRank*> blocking_locks_held;

[[noreturn]] void order_fault(const LockRank& held, const LockRank& wanted, std::string_view why) noexcept {
  std::string message = "lock order violated: \"";
  message += wanted.name;
  message += "\" (rank " + std::to_string(wanted.order) + ") ";
  message += why;
  message += " \"";
  message += held.name;
  message += "\" (rank " + std::to_string(held.order) + ")";
  fatal(message);
}
#endif

}  // namespace

void check_lock_order([[maybe_unused]] const LockRank& held, [[maybe_unused]] const LockRank& wanted) noexcept {
#ifndef NDEBUG
  if (wanted.order <= held.order) order_fault(held, wanted, "taken while holding");
#endif
}

void note_blocking_lock_taken([[maybe_unused]] const LockRank& rank) noexcept {
#ifndef NDEBUG
  for (const LockRank* held : blocking_locks_held) check_lock_order(*held, rank);
  blocking_locks_held.push_back(&rank);
#endif
}

void note_blocking_lock_released([[maybe_unused]] const LockRank& rank) noexcept {
#ifndef NDEBUG
  // Guards may end in any order; the newest entry of this rank is this one's.
  const auto entry = std::find(blocking_locks_held.rbegin(), blocking_locks_held.rend(), &rank);
  if (entry != blocking_locks_held.rend()) blocking_locks_held.erase(std::next(entry).base());
#endif
}

void check_no_blocking_lock_held([[maybe_unused]] const LockRank& wanted) noexcept {
#ifndef NDEBUG
  if (blocking_locks_held.empty()) return;
  order_fault(*blocking_locks_held.back(), wanted, "waited for while this thread holds the blocking lock");
#endif
}

}  // namespace mirn::async
