#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>

#include "platform/unique_fd.h"

namespace mirn::platform {

// A program started below a process of its own that reaps the orphans
// below it: whatever the program starts stays below that reaper, in
// whatever group or session it moved to, also once the program has ended,
// until the reaper is let go; a caller that ends first leaves it to end
// them all by itself. For a process that does not reap its own orphans,
// and may have other threads (the reaper is forked, and does nothing but
// system calls).
class ReaperSpawn {
 public:
  ReaperSpawn(pid_t reaper, pid_t program, UniqueFd reports, UniqueFd hold);
  ReaperSpawn(ReaperSpawn&&) noexcept = default;
  ReaperSpawn& operator=(ReaperSpawn&&) noexcept = default;
  ~ReaperSpawn();

  pid_t reaper() const noexcept { return reaper_; }
  pid_t program() const noexcept { return program_; }

  // Blocks until the program ended: its exit code, none when a signal
  // ended it, or an errno. The reaper keeps it unreaped until it is let go,
  // so that its id names no other process before.
  [[nodiscard]] std::expected<std::optional<int>, int> program_exit();

  // Ends every process still below the reaper, lets the reaper go and
  // reaps it; each waits at most `grace` (a reaper whose program does not
  // end is left unreaped).
  void finish(std::chrono::milliseconds grace);

 private:
  pid_t reaper_;
  pid_t program_;
  UniqueFd reports_;  // the program's id, then its wait status
  UniqueFd hold_;     // the reaper stays while this is open
  UniqueFd reaper_pidfd_;
};

// Forks the reaper, which starts `path` with posix_spawn as given. The
// errno of a reaper or a program that could not be started.
[[nodiscard]] std::expected<ReaperSpawn, int> spawn_under_reaper(const char* path,
                                                                 const posix_spawn_file_actions_t* actions,
                                                                 const posix_spawnattr_t* attributes,
                                                                 char* const argv[], char* const envp[]);

}  // namespace mirn::platform
