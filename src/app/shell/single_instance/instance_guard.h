#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/single_instance/instance_folder.h"
#include "platform/unique_fd.h"

namespace mirn::app::shell {

enum class InstanceError {
  runtime_folder_unusable,  // cannot create the folder, or it is not a private folder of ours
  lock_file_unusable,
  socket_path_too_long,
  socket_unusable,
  first_instance_unreachable,  // another process holds the lock but takes no requests
};

[[nodiscard]] std::string_view instance_error_text(InstanceError error);

// Where the lock and the socket live. With $XDG_RUNTIME_DIR set (absolute) that is
// $XDG_RUNTIME_DIR/<app identifier>; without it, /tmp/<app identifier>-<uid>. Either way it must be a
// folder of this user that nobody else can enter, and both files must lie directly in it.
struct InstancePaths {
  std::filesystem::path folder;
  std::filesystem::path lock_file;
  std::filesystem::path socket_file;
};

[[nodiscard]] InstancePaths instance_paths_for(std::string_view app_identifier);

// The first instance: holds the lock and listens for the requests of later starts. Both descriptors are
// close-on-exec, so child processes (the web view's helpers) never keep the lock alive.
class PrimaryInstance {
 public:
  PrimaryInstance(InstancePaths paths, InstanceFolder folder, platform::UniqueFd lock_fd, platform::UniqueFd listen_fd);
  PrimaryInstance(PrimaryInstance&& other) noexcept = default;
  PrimaryInstance& operator=(PrimaryInstance&&) = delete;
  // Removes the socket before releasing the lock, so a later start never finds our socket unlocked.
  ~PrimaryInstance();

  // Non-blocking listening socket; every accepted connection is one request to show the window.
  [[nodiscard]] int listen_fd() const { return listen_fd_.get(); }
  [[nodiscard]] const InstancePaths& paths() const { return paths_; }

 private:
  InstancePaths paths_;
  // Closed in reverse: the socket before the lock, both before the folder they lie in.
  InstanceFolder folder_;
  platform::UniqueFd lock_fd_;
  platform::UniqueFd listen_fd_;
};

// A later start: it has asked the first instance to show its window and should end with code 0.
struct SecondaryInstance {};

using InstanceRole = std::variant<PrimaryInstance, SecondaryInstance>;

// Decides the role of this process before any window exists. A socket left by a killed first instance is
// taken over, since the kernel released its lock, and so is any other entry of this user at the socket path;
// another user's entry there is refused (SocketUnusable). Likewise an entry of this user at the lock path that is
// no lock file (a folder, a link, a pipe) is replaced, and another user's is refused (LockFileUnusable). A later start
// waits at most 2 s for the first instance's answer (FirstInstanceUnreachable after that), so a first instance that
// takes nothing never blocks it. A later start hands over `activation_token` (empty: none) with its request; a first
// instance of an older build, which knows only the plain request, is asked again without it.
[[nodiscard]] std::expected<InstanceRole, InstanceError> claim_single_instance(const InstancePaths& paths,
                                                                               std::string_view activation_token = {});

// The first instance's answer, one line, once it has shown its window (the request: instance_request.h).
inline constexpr std::string_view kShownAnswer = "shown\n";

}  // namespace mirn::app::shell
