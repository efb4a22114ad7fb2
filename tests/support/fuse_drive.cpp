#include "support/fuse_drive.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/unique_fd.h"
#include "support/eventually.h"

namespace mirn::testing {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

constexpr long kFuseSuperMagic = 0x65735546;

std::unexpected<std::string> failed(std::string what) { return std::unexpected(std::move(what)); }

std::string system_error_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

struct DriveTools {
  const char* make;
  const char* driver;
};

DriveTools tools_of(DriveKind kind) {
  switch (kind) {
    case DriveKind::ntfs:
      return {"mkntfs", "ntfs-3g"};
    case DriveKind::exfat:
      return {"mkfs.exfat", "mount.exfat-fuse"};
    case DriveKind::fat32:
      return {"mkfs.fat", "fusefat"};
    case DriveKind::encfs:
      return {nullptr, "encfs"};  // it makes its folder at the first mount
  }
  return {"", ""};
}

// Tools that make file systems live in the sbin folders, which not every
// PATH holds.
std::optional<std::string> find_tool(std::string_view name) {
  std::string folders = "/usr/sbin:/sbin:/usr/bin:/bin";
  if (const char* path = std::getenv("PATH")) folders = std::string(path) + ":" + folders;
  std::istringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    std::string candidate = folder + "/" + std::string(name);
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// In a child: runs `argv` with both outputs appended to `log`.
[[noreturn]] void exec_logging_to(char* const* argv, const char* log) {
  int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Runs `arguments` as a child with both outputs appended to `log`; its
// exit code, or -1 when it did not run or a signal ended it.
int run_tool(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) exec_logging_to(argv.data(), log.c_str());
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> make_command(DriveKind kind, const std::string& tool, const std::string& image) {
  switch (kind) {
    case DriveKind::ntfs:
      return {tool, "-F", "-Q", "-q", image};
    case DriveKind::exfat:
      return {tool, image};
    case DriveKind::fat32:
      return {tool, "-F", "32", image};
    case DriveKind::encfs:
      break;
  }
  return {};
}

// In the foreground, so that the driver is our child and dies with us.
std::vector<std::string> driver_command(DriveKind kind, const std::string& tool, const std::string& device,
                                        const std::string& mount_point) {
  switch (kind) {
    case DriveKind::ntfs:
      return {tool, "-o", "no_detach", device, mount_point};
    case DriveKind::exfat:
      return {tool, "-d", device, mount_point};
    case DriveKind::fat32:
      // Without fsname the FUSE library hands the kernel its own name as
      // the block device.
      return {tool, "-f", "-o", "blkdev,fsname=" + device + ",rw+", device, mount_point};
    case DriveKind::encfs:
      // `device` is the folder of the encrypted files.
      return {tool, "-f", "--standard", "--extpass=/bin/echo mirn-test", device, mount_point};
  }
  return {};
}

struct AttachedLoop {
  std::string device;
  UniqueFd handle;
};

// A free loop device on `image`, cleared by the kernel once its last user
// (the mount, or this handle before it) lets it go. Another run may take
// the same free device at the same moment; the loser asks again.
std::expected<AttachedLoop, std::string> attach_loop(int image) {
  UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) return failed(system_error_text("/dev/loop-control"));
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) return failed(system_error_text("LOOP_CTL_GET_FREE"));
    std::string device = "/dev/loop" + std::to_string(number);
    UniqueFd loop;
    // devtmpfs makes the node of a new device a moment after it is added.
    (void)eventually([&] {
      loop.reset(::open(device.c_str(), O_RDWR | O_CLOEXEC));
      return loop.valid() || errno != ENOENT;
    });
    if (!loop.valid()) return failed(system_error_text(device));
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(image);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) return AttachedLoop{std::move(device), std::move(loop)};
    if (errno != EBUSY) return failed(system_error_text("LOOP_CONFIGURE " + device));
  }
  return failed("no free loop device");
}

bool is_fuse_mount(const std::string& mount_point) {
  struct statfs info {};
  return ::statfs(mount_point.c_str(), &info) == 0 && info.f_type == kFuseSuperMagic;
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool loop_cleared(const std::string& device) {
  const std::string name = device.substr(device.rfind('/') + 1);
  return ::access(("/sys/block/" + name + "/loop/backing_file").c_str(), F_OK) != 0;
}

bool reap(pid_t child, int* status) {
  const pid_t ended = ::waitpid(child, status, WNOHANG);
  return ended == child || (ended < 0 && errno == ECHILD);
}

// The driver's parent, in a session of its own so that a signal to the
// test's process group leaves it alone. Were the driver the last process of
// the mount namespace, its own exit would tear the mount down and wait for
// the driver's answer to that, for ever. So the guardian outlives it: the
// driver ends when the test unmounts; should the test end first (the life
// line reads its end), the guardian detaches the mount while the driver can
// still answer, ends the driver and removes the scratch folder. Only system
// calls after the fork.
[[noreturn]] void guard_driver(int life_line, char* const* argv, const char* log, const char* make_log,
                               const char* mount_point, const char* scratch_folder) {
  ::setsid();
  // Its work is to end last: a signal meant for the test leaves it alone.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
  // Another drive's guardian must not hold this one's life line open.
  ::close_range(3, static_cast<unsigned>(life_line) - 1, 0);
  ::close_range(static_cast<unsigned>(life_line) + 1, ~0u, 0);
  const pid_t driver = ::fork();
  if (driver < 0) ::_exit(125);
  if (driver == 0) {
    ::close(life_line);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    exec_logging_to(argv, log);
  }
  const int driver_end = static_cast<int>(::syscall(SYS_pidfd_open, driver, 0));
  pollfd waits[2] = {{life_line, POLLIN, 0}, {driver_end, POLLIN, 0}};
  while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
  }
  if ((waits[1].revents & POLLIN) == 0) {
    ::umount2(mount_point, MNT_DETACH);
    pollfd ended{driver_end, POLLIN, 0};
    if (::poll(&ended, 1, 60'000) != 1) ::kill(driver, SIGKILL);
  }
  int status = 0;
  while (::waitpid(driver, &status, 0) < 0 && errno == EINTR) {
  }
  ::umount2(mount_point, MNT_DETACH);
  if ((waits[1].revents & POLLIN) == 0) {
    // A test that ended on its own has no destructor left to run.
    ::unlink(log);
    ::unlink(make_log);
    ::rmdir(mount_point);
    ::rmdir(scratch_folder);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
}

}  // namespace

std::string_view drive_kind_name(DriveKind kind) {
  switch (kind) {
    case DriveKind::ntfs:
      return "Ntfs";
    case DriveKind::exfat:
      return "ExFat";
    case DriveKind::fat32:
      return "Fat32";
    case DriveKind::encfs:
      return "Encfs";
  }
  return "Unknown";
}

std::optional<std::string> drive_unavailable(DriveKind kind) {
  if (::geteuid() != 0) return "skipped: mounting drives needs root";
  for (const char* device : {"/dev/fuse", "/dev/loop-control"}) {
    if (::access(device, R_OK | W_OK) != 0) return std::string("skipped: ") + device + " is missing";
  }
  const auto tools = tools_of(kind);
  for (const char* tool : {tools.make, tools.driver}) {
    if (tool && !find_tool(tool))
      return std::string("skipped: ") + tool + " is not installed (deps/debian-packages.txt)";
  }
  return std::nullopt;
}

std::expected<void, std::string> enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return failed(system_error_text("unshare(CLONE_NEWNS)"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed(system_error_text("making / private"));
  }
  return {};
}

std::expected<std::unique_ptr<FuseDrive>, std::string> FuseDrive::mount(DriveKind kind,
                                                                        const std::string& scratch_folder,
                                                                        const std::string& mount_point,
                                                                        std::uint64_t size) {
  const auto tools = tools_of(kind);
  if (kind == DriveKind::encfs) {
    const std::string encrypted = scratch_folder + "/encrypted";
    if (::mkdir(encrypted.c_str(), 0700) != 0) return failed(system_error_text(encrypted));
    std::unique_ptr<FuseDrive> drive(new FuseDrive(kind, mount_point, scratch_folder, "", UniqueFd()));
    if (auto started = drive->start_driver(); !started) return std::unexpected(started.error());
    return drive;
  }
  const auto make_tool = find_tool(tools.make);
  const auto driver_tool = find_tool(tools.driver);
  if (!make_tool || !driver_tool) return failed("tools missing");
  const std::string image = scratch_folder + "/drive.img";
  const std::string make_log = scratch_folder + "/mkfs.log";

  UniqueFd image_file(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!image_file.valid()) return failed(system_error_text(image));
  if (::ftruncate(image_file.get(), static_cast<off_t>(size)) != 0) return failed(system_error_text("ftruncate"));
  if (run_tool(make_command(kind, *make_tool, image), make_log) != 0) {
    return failed("mkfs failed: " + read_text(make_log));
  }
  auto loop = attach_loop(image_file.get());
  ::unlink(image.c_str());  // the loop device holds it now
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<FuseDrive> drive(
      new FuseDrive(kind, mount_point, scratch_folder, std::move(loop->device), std::move(loop->handle)));
  if (auto started = drive->start_driver(); !started) return std::unexpected(started.error());
  return drive;
}

std::expected<void, std::string> FuseDrive::start_driver() {
  const auto driver_tool = find_tool(tools_of(kind_).driver);
  if (!driver_tool) return failed("tools missing");
  const std::string make_log = scratch_folder_ + "/mkfs.log";
  // An encrypting folder has no device: the driver mounts the folder of
  // its encrypted files.
  const std::string source = kind_ == DriveKind::encfs ? scratch_folder_ + "/encrypted" : loop_device_;
  const auto command = driver_command(kind_, *driver_tool, source, mount_point_);
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int life_line[2];
  if (::pipe2(life_line, O_CLOEXEC) != 0) return failed(system_error_text("pipe2"));
  const pid_t guardian = ::fork();
  if (guardian < 0) return failed(system_error_text("fork"));
  if (guardian == 0) {
    ::close(life_line[1]);
    guard_driver(life_line[0], argv.data(), log_.c_str(), make_log.c_str(), mount_point_.c_str(),
                 scratch_folder_.c_str());
  }
  ::close(life_line[0]);
  guardian_ = guardian;
  life_line_.reset(life_line[1]);
  mounted_ = true;
  int status = 0;
  bool guardian_ended = false;
  const bool mounted = eventually(
      [&] {
        guardian_ended = reap(guardian, &status);
        return guardian_ended || is_fuse_mount(mount_point_);
      },
      5ms);
  if (guardian_ended || !mounted) {
    (void)unmount();
    return failed("the driver did not mount the drive: " + driver_log());
  }
  return {};
}

FuseDrive::FuseDrive(DriveKind kind, std::string mount_point, std::string scratch_folder, std::string loop_device,
                     platform::UniqueFd loop)
    : kind_(kind),
      mount_point_(std::move(mount_point)),
      scratch_folder_(std::move(scratch_folder)),
      loop_device_(std::move(loop_device)),
      log_(scratch_folder_ + "/driver.log"),
      loop_(std::move(loop)) {}

FuseDrive::~FuseDrive() { (void)unmount(); }

std::expected<void, std::string> FuseDrive::kill_driver() {
  if (!mounted_) return failed("no driver runs");
  // The driver is the guardian's only child.
  const std::string children =
      read_text("/proc/" + std::to_string(guardian_) + "/task/" + std::to_string(guardian_) + "/children");
  const pid_t driver = static_cast<pid_t>(std::atoi(children.c_str()));
  if (driver <= 0 || ::kill(driver, SIGKILL) != 0) return failed("the driver was not found: " + children);
  // The guardian detaches the dead mount and ends.
  int status = 0;
  if (!eventually([&] { return reap(guardian_, &status); }, 5ms)) return failed("the guardian did not end");
  mounted_ = false;
  life_line_.reset();
  if (!eventually([&] { return !is_fuse_mount(mount_point_); }, 5ms)) return failed("the dead mount stayed");
  return {};
}

std::expected<void, std::string> FuseDrive::mount_again() {
  if (mounted_) return failed("the drive is still mounted");
  return start_driver();
}

std::expected<void, std::string> FuseDrive::unmount() {
  if (!mounted_) {
    loop_.reset();
    return {};
  }
  mounted_ = false;
  std::string stayed;
  const bool was_mounted = is_fuse_mount(mount_point_);
  const bool unmounted = was_mounted && ::umount2(mount_point_.c_str(), 0) == 0;
  if (was_mounted && !unmounted) stayed += system_error_text("umount") + "; ";
  // The driver ends with its mount, and its guardian after it.
  int status = 0;
  const bool ended = unmounted && eventually([&] { return reap(guardian_, &status); }, 5ms);
  if (!ended) {
    // The guardian detaches what is left and ends the driver.
    life_line_.reset();
    if (!eventually([&] { return reap(guardian_, &status); }, 5ms, 120s)) {
      stayed += "the driver's guardian still ran; ";
      ::kill(guardian_, SIGKILL);
      ::waitpid(guardian_, &status, 0);
    }
  }
  life_line_.reset();
  loop_.reset();
  if (!loop_device_.empty() && !eventually([&] { return loop_cleared(loop_device_); }, 5ms))
    stayed += loop_device_ + " stayed attached; ";
  if (!stayed.empty()) return failed(stayed + driver_log());
  return {};
}

std::string FuseDrive::driver_log() const {
  constexpr std::size_t shown = 4000;  // exfat-fuse in the foreground logs every request
  std::string text = read_text(log_);
  return text.size() <= shown ? text : "…" + text.substr(text.size() - shown);
}

}  // namespace mirn::testing
