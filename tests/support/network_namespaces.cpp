#include "support/network_namespaces.h"

#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

namespace mirn::testing {
namespace {

constexpr const char* kNamespaceFolder = "/var/run/netns";  // where `ip netns` keeps them

struct Creator {
  pid_t pid = 0;
  std::optional<unsigned long long> start;
};

struct Running {
  char state = '?';
  unsigned long long start = 0;
};

// The state and start time of a process, from /proc/<pid>/stat; none when
// no process has the id.
std::optional<Running> running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name, in parentheses, may hold blanks and parentheses of its own.
  const auto after_name = line.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(after_name + 1));
  Running found;
  fields >> found.state;
  // The start is the 22nd field; the state the 3rd.
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  if (!(fields >> found.start)) return std::nullopt;
  return found;
}

template <typename Number>
std::optional<Number> leading_number(std::string_view& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The creator a name of ours carries: its first number is the id, and a
// number after a dot right behind it the start.
std::optional<Creator> creator_of(std::string_view name) {
  constexpr std::string_view kPrefix = "mirn-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) == 0) name.remove_prefix(1);
  Creator creator;
  const auto pid = leading_number<pid_t>(name);
  if (!pid || *pid <= 0) return std::nullopt;
  creator.pid = *pid;
  if (name.starts_with('.')) {
    name.remove_prefix(1);
    creator.start = leading_number<unsigned long long>(name);
  }
  return creator;
}

bool gone(const Creator& creator) {
  const auto found = running(creator.pid);
  if (!found || found->state == 'Z' || found->state == 'X') return true;
  return creator.start && *creator.start != found->start;
}

}  // namespace

std::string namespace_creator_mark() {
  const std::string pid = std::to_string(::getpid());
  // Without its start the mark is judged by the id alone, never wrongly as gone.
  const auto self = running(::getpid());
  return self ? pid + "." + std::to_string(self->start) : pid;
}

void remove_namespaces_of_gone_creators() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kNamespaceFolder, error)) {
    const std::string name = entry.path().filename().string();
    const auto creator = creator_of(name);
    if (!creator || !gone(*creator)) continue;
    // As `ip netns delete` does; another program's sweep may have been first.
    const std::string path = entry.path().string();
    ::umount2(path.c_str(), MNT_DETACH);
    ::unlink(path.c_str());
  }
}

}  // namespace mirn::testing
