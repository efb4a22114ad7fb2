#include "platform/firewall/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/firewall/managers.h"
#include "platform/firewall/record_file.h"
#include "platform/unique_fd.h"

namespace mirn::platform {
namespace {

constexpr mode_t kSystemFolderMode = 0755;

// A change takes milliseconds; a holder that keeps the lock longer hangs.
constexpr std::chrono::milliseconds kFolderLockWait{5000};
constexpr std::chrono::milliseconds kFolderLockRetry{20};

// Holds an exclusive lock on the store's folder: one change at a time. A
// lock that stays taken for the whole wait fails with ETIMEDOUT.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!fd_.valid()) {
      error_ = errno;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kFolderLockWait;
    while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        error_ = errno;
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        error_ = ETIMEDOUT;
        return;
      }
      std::this_thread::sleep_for(kFolderLockRetry);
    }
  }
  int error() const { return error_; }

 private:
  UniqueFd fd_;
  int error_ = 0;
};

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

// The system folder must be a real folder of root that only root can write.
// Everyone must be able to read it, whatever umask the elevated child got.
[[nodiscard]] std::expected<void, FirewallStatusCode> prepare_system_folder(const std::filesystem::path& folder) {
  if (mkdir(folder.c_str(), kSystemFolderMode) != 0 && errno != EEXIST)
    return std::unexpected(firewall_status_from_errno(errno));
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(kFirewallUnsafeStore);
    return std::unexpected(firewall_status_from_errno(errno));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return std::unexpected(firewall_status_from_errno(errno));
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(kFirewallUnsafeStore);
  if ((info.st_mode & 07777) != kSystemFolderMode && fchmod(fd.get(), kSystemFolderMode) != 0)
    return std::unexpected(firewall_status_from_errno(errno));
  return {};
}

// The record file says what was done for each rule; the firewall in charge
// does it. A rule is recorded only after the firewall took it, and its record
// goes only after the firewall gave it up.
class RecordFileCollection final : public FirewallRuleCollection {
 public:
  RecordFileCollection(FirewallStoreLocation location, FirewallNameEquality names_equal, FirewallManagerLimits limits)
      : location_(std::move(location)), names_equal_(std::move(names_equal)), limits_(limits) {}

  [[nodiscard]] std::expected<std::vector<FirewallRule>, FirewallStatusCode> enumerate() override {
    return read_firewall_record_file(location_.record_file);
  }

  [[nodiscard]] std::expected<void, FirewallStatusCode> add(const FirewallRule& rule) override {
    FirewallStatusCode outcome = 0;
    auto changed = change(
        [&](std::vector<FirewallRule>& rules) -> std::expected<void, FirewallStatusCode> {
          FirewallRule applied = rule;
          applied.application = FirewallApplication{};
          if (location_.managers) {
            auto application = apply_firewall_rule(rule, limits_);
            if (!application) return std::unexpected(application.error());
            applied.application = *application;
          }
          // Nothing was changed, but the status check must be able to say why.
          if (applied.application.manager == FirewallManager::blocked) outcome = kFirewallBlockedByRuleset;
          rules.push_back(std::move(applied));
          return {};
        },
        [&](const std::vector<FirewallRule>& rules) {
          if (location_.managers) (void)undo_firewall_rule(rules.back(), limits_);
        });
    if (!changed) return changed;
    if (outcome != 0) return std::unexpected(outcome);
    return {};
  }

  [[nodiscard]] std::expected<void, FirewallStatusCode> remove(std::string_view name) override {
    return change(
        [&](std::vector<FirewallRule>& rules) -> std::expected<void, FirewallStatusCode> {
          auto found = std::find_if(rules.begin(), rules.end(),
                                    [&](const FirewallRule& rule) { return names_equal_(rule.name, name); });
          if (found == rules.end()) return std::unexpected(kFirewallRuleNotFound);
          if (location_.managers) {
            if (auto undone = undo_firewall_rule(*found, limits_); !undone) return undone;
          }
          rules.erase(found);
          return {};
        },
        [](const std::vector<FirewallRule>&) {});
  }

  [[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check(const FirewallRule& rule) override {
    if (!location_.managers) return FirewallRuleCheck{FirewallRuleEffect::applied, {}, {}};
    return check_firewall_rule(rule, limits_);
  }

  [[nodiscard]] std::expected<FirewallRuleCheck, FirewallStatusCode> check_without_rule() override {
    // The test store alone stands for the whole firewall: what it lacks, the firewall lacks.
    if (!location_.managers) return FirewallRuleCheck{FirewallRuleEffect::missing, {}, {}};
    return check_unrecorded_firewall(limits_);
  }

  std::optional<std::string> missing_program() override {
    if (!location_.managers) return std::nullopt;
    return missing_firewall_program(limits_);
  }

 private:
  // Runs `edit` on the recorded rules under the store's lock and writes
  // them back; when the write fails, `revert` gets the edited rules.
  template <typename Edit, typename Revert>
  [[nodiscard]] std::expected<void, FirewallStatusCode> change(Edit edit, Revert revert) {
    const auto folder = folder_of(location_.record_file);
    if (location_.system) {
      if (auto prepared = prepare_system_folder(folder); !prepared) return prepared;
    }
    FolderLock lock(folder);
    if (lock.error() != 0) return std::unexpected(firewall_status_from_errno(lock.error()));

    auto rules = read_firewall_record_file(location_.record_file);
    if (!rules) return std::unexpected(rules.error());
    if (auto edited = edit(*rules); !edited) return edited;
    if (auto written = write_firewall_record_file(location_.record_file, *rules); !written) {
      revert(*rules);
      return written;
    }
    return {};
  }

  FirewallStoreLocation location_;
  FirewallNameEquality names_equal_;
  FirewallManagerLimits limits_;
};

bool environment_is_trusted() {
  // pkexec clears the environment and names the asking user; a set-id
  // start hides the environment from secure_getenv anyway.
  if (std::getenv("PKEXEC_UID") != nullptr) return false;
  return getuid() == geteuid() && getgid() == getegid();
}

}  // namespace

FirewallStoreLocation firewall_store_location() {
  if (environment_is_trusted()) {
    const char* test_store = secure_getenv(kFirewallTestStoreVariable);
    if (test_store != nullptr && *test_store != '\0') {
      const char* managers = secure_getenv(kFirewallTestManagersVariable);
      return {test_store, false, managers != nullptr && std::string_view(managers) == "1"};
    }
  }
  return {kFirewallSystemFile, true, true};
}

std::unique_ptr<FirewallRuleCollection> open_firewall_store(const FirewallStoreLocation& location,
                                                            FirewallNameEquality names_equal,
                                                            const FirewallManagerLimits& limits) {
  return std::make_unique<RecordFileCollection>(location, std::move(names_equal), limits);
}

}  // namespace mirn::platform
