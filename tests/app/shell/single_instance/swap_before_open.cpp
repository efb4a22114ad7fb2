#include "swap_before_open.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>

namespace mirn::app::shell {
namespace {

constexpr int kSetupFailed = 120;

// Every openat of the calling thread goes to the listener; nothing else does.
int listen_to_openat() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

bool last_name_is(const char* path, const std::string& name) {
  const std::string_view text(path);
  const auto slash = text.rfind('/');
  return (slash == std::string_view::npos ? text : text.substr(slash + 1)) == name;
}

void run_as(uid_t uid, const std::function<void()>& swap) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(kSetupFailed);
    swap();
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
}

// Lets every open of the body's thread go on, the first one of `name` only after the swap. The open's path lies in
// this process's memory, and its thread waits in the kernel while it is read.
void serve(int listener, const std::string& name, uid_t uid, const std::function<void()>& swap) {
  bool swapped = false;
  for (;;) {
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    const auto* path = reinterpret_cast<const char*>(request.data.args[1]);
    if (!swapped && path != nullptr && last_name_is(path, name)) {
      run_as(uid, swap);
      swapped = true;
    }
    seccomp_notif_resp answer{};
    answer.id = request.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

}  // namespace

pid_t run_with_swap_before_open(const std::string& name, uid_t uid, std::function<void()> swap,
                                std::function<int()> body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The server starts first, so that the filter, set on the body's thread afterwards, never reaches its own opens.
  std::atomic<int> listener{-1};
  std::thread server([&] {
    while (listener.load() < 0) std::this_thread::yield();
    serve(listener.load(), name, uid, swap);
  });
  server.detach();
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  const int fd = listen_to_openat();
  if (fd < 0) ::_exit(kSetupFailed);
  listener.store(fd);
  ::_exit(body());
}

}  // namespace mirn::app::shell
