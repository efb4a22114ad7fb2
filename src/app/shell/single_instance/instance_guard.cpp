#include "app/shell/single_instance/instance_guard.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/shell/single_instance/instance_lock_file.h"
#include "app/shell/single_instance/instance_request.h"
#include "app/shell/single_instance/instance_texts.h"

namespace mirn::app::shell {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a later start waits for the first instance, from its first look at the lock to the answer: a first
// instance that just took the lock binds its socket a moment later, and one whose main loop is busy (or stopped)
// takes no request at all; the later start then says so and ends instead of blocking.
constexpr auto kFirstInstanceAnswerBound = std::chrono::seconds(2);
constexpr auto kConnectRetryPause = std::chrono::milliseconds(20);
// The first instance's backlog; beyond it a later start finds the socket busy and looks again.
constexpr int kListenBacklog = 16;

using platform::UniqueFd;

// The lock and the socket are made and used by their names inside the one opened folder.
[[nodiscard]] std::optional<std::string> name_in_folder(const std::filesystem::path& file,
                                                        const std::filesystem::path& folder) {
  if (file.parent_path() != folder || !file.has_filename()) return std::nullopt;
  return file.filename().native();
}

enum class LockOutcome { taken, held_elsewhere, failed };

LockOutcome try_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::taken;
  return errno == EWOULDBLOCK ? LockOutcome::held_elsewhere : LockOutcome::failed;
}

enum class AskOutcome {
  shown,          // the first instance answered
  not_listening,  // no socket yet, or one nobody listens on: look at the lock again
  busy,           // its backlog is full: look again
  unanswered,     // it took the request but sent no answer before the deadline
  Refused,        // it closed the connection without an answer: no request it knows
};

int milliseconds_until(SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the first instance's answer on a non-blocking socket until the deadline.
AskOutcome await_answer(int socket_fd, SteadyClock::time_point deadline) {
  std::string received;
  for (;;) {
    pollfd readable{socket_fd, POLLIN, 0};
    const int waited = ::poll(&readable, 1, milliseconds_until(deadline));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) return AskOutcome::unanswered;
    char buffer[16];
    const ssize_t n = ::recv(socket_fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // Closing on a request it did not read to the end resets the connection instead of ending it.
    if (received.empty() && (n == 0 || errno == ECONNRESET)) return AskOutcome::Refused;
    if (n <= 0) return AskOutcome::unanswered;
    received.append(buffer, static_cast<std::size_t>(n));
    if (received == kShownAnswer) return AskOutcome::shown;
    if (!kShownAnswer.starts_with(received)) return AskOutcome::unanswered;
  }
}

AskOutcome ask_first_instance(const sockaddr_un& address, std::string_view request, SteadyClock::time_point deadline) {
  // Non-blocking: a full backlog fails the connect at once instead of blocking it without a limit.
  UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket_fd.get() < 0) return AskOutcome::unanswered;
  int connected = 0;
  do {
    connected = ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return errno == EAGAIN ? AskOutcome::busy : AskOutcome::not_listening;
  // The request fits any socket buffer, so this send does not wait.
  const ssize_t written = ::send(socket_fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  if (written != static_cast<ssize_t>(request.size())) return AskOutcome::unanswered;
  return await_answer(socket_fd.get(), deadline);
}

// Holding the lock makes whatever stands at the socket path a leftover: the socket of a first instance that died,
// or anything else of ours (a folder, a file, a link, which would otherwise fail every start until removed by hand).
// Only an entry of this user is removed; a link goes itself, never what it points at.
[[nodiscard]] std::expected<UniqueFd, InstanceError> listen_on(const InstanceFolder& folder,
                                                               const std::string& socket_name,
                                                               const sockaddr_un& address) {
  const FolderEntryRemoval cleared = folder.remove_own_entry(socket_name);
  if (cleared == FolderEntryRemoval::not_ours || cleared == FolderEntryRemoval::failed) {
    return std::unexpected(InstanceError::socket_unusable);
  }
  UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket_fd.get() < 0) return std::unexpected(InstanceError::socket_unusable);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(InstanceError::socket_unusable);
  }
  if (::listen(socket_fd.get(), kListenBacklog) != 0) {
    ::unlinkat(folder.descriptor(), socket_name.c_str(), 0);
    return std::unexpected(InstanceError::socket_unusable);
  }
  return socket_fd;
}

}  // namespace

std::string_view instance_error_text(InstanceError error) {
  switch (error) {
    case InstanceError::runtime_folder_unusable:
      return instance_texts::kRuntimeFolderUnusable;
    case InstanceError::lock_file_unusable:
      return instance_texts::kLockFileUnusable;
    case InstanceError::socket_path_too_long:
      return instance_texts::kSocketPathTooLong;
    case InstanceError::socket_unusable:
      return instance_texts::kSocketUnusable;
    case InstanceError::first_instance_unreachable:
      return instance_texts::kFirstInstanceUnreachable;
  }
  return instance_texts::kUnknownFailure;
}

InstancePaths instance_paths_for(std::string_view app_identifier) {
  std::filesystem::path folder;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    folder = std::filesystem::path(runtime_dir) / std::string(app_identifier);
  } else {
    folder = std::filesystem::path("/tmp") / (std::string(app_identifier) + "-" + std::to_string(::geteuid()));
  }
  return InstancePaths{folder, folder / "instance.lock", folder / "instance.sock"};
}

PrimaryInstance::PrimaryInstance(InstancePaths paths, InstanceFolder folder, UniqueFd lock_fd, UniqueFd listen_fd)
    : paths_(std::move(paths)),
      folder_(std::move(folder)),
      lock_fd_(std::move(lock_fd)),
      listen_fd_(std::move(listen_fd)) {}

PrimaryInstance::~PrimaryInstance() {
  if (listen_fd_.valid()) ::unlinkat(folder_.descriptor(), paths_.socket_file.filename().c_str(), 0);
}

[[nodiscard]] std::expected<InstanceRole, InstanceError> claim_single_instance(const InstancePaths& paths,
                                                                               std::string_view activation_token) {
  const auto lock_name = name_in_folder(paths.lock_file, paths.folder);
  if (!lock_name) return std::unexpected(InstanceError::lock_file_unusable);
  const auto socket_name = name_in_folder(paths.socket_file, paths.folder);
  if (!socket_name) return std::unexpected(InstanceError::socket_unusable);
  auto folder = InstanceFolder::open(paths.folder);
  if (!folder) return std::unexpected(InstanceError::runtime_folder_unusable);
  sockaddr_un address{};
  if (!folder->fill_address(*socket_name, address)) return std::unexpected(InstanceError::socket_path_too_long);
  auto opened = open_instance_lock(*folder, *lock_name);
  if (!opened) return std::unexpected(opened.error());
  UniqueFd lock_fd = std::move(*opened);

  std::string request = encode_show_request(activation_token);
  const std::string plain_request = encode_show_request({});
  const auto deadline = SteadyClock::now() + kFirstInstanceAnswerBound;
  for (;;) {
    const LockOutcome lock = try_lock(lock_fd.get());
    if (lock == LockOutcome::failed) return std::unexpected(InstanceError::lock_file_unusable);
    if (lock == LockOutcome::taken) {
      auto listen_fd = listen_on(*folder, *socket_name, address);
      if (!listen_fd) return std::unexpected(listen_fd.error());
      return InstanceRole(std::in_place_type<PrimaryInstance>, paths, std::move(*folder), std::move(lock_fd),
                          std::move(*listen_fd));
    }
    const AskOutcome asked = ask_first_instance(address, request, deadline);
    if (asked == AskOutcome::shown) return InstanceRole(SecondaryInstance{});
    // A first instance from before tokens went with the request closes at once on one that carries a token.
    if (asked == AskOutcome::Refused && request != plain_request) {
      request = plain_request;
      continue;
    }
    if (asked == AskOutcome::unanswered || asked == AskOutcome::Refused) break;
    // The lock holder has not bound its socket yet, has just ended, or takes nothing right now: look again.
    if (SteadyClock::now() + kConnectRetryPause >= deadline) break;
    std::this_thread::sleep_for(kConnectRetryPause);
  }
  return std::unexpected(InstanceError::first_instance_unreachable);
}

}  // namespace mirn::app::shell
