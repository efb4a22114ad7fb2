#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/firewall/manager_limits.h"

struct _GDBusConnection;

namespace mirn::platform {

inline constexpr const char* kFirewalldProgram = "/usr/sbin/firewalld";

bool firewalld_installed();

enum class FirewalldFailure {
  not_running,     // no bus, or nobody owns firewalld's name on it
  not_authorized,  // firewalld or the bus refused the caller
  failed,          // any other error of the call
};

// What an add or remove did: changed the configuration, or found it as wanted.
enum class FirewalldChange { made, already_there };

// Which of firewalld's two configurations a call reads or changes: the one in
// force now, or the stored one it loads when it starts.
enum class FirewalldConfiguration { runtime, permanent };

// firewalld's D-Bus API over a system-bus connection of our own. Every call
// blocks until firewalld answers, at most the limits' firewalld_call; a call
// without an answer by then fails.
class FirewalldClient {
 public:
  // None when there is no system bus to connect to, or it does not answer
  // within the limits' bus_connect.
  static std::unique_ptr<FirewalldClient> connect(const FirewallManagerLimits& limits);
  ~FirewalldClient();
  FirewalldClient(const FirewalldClient&) = delete;
  FirewalldClient& operator=(const FirewalldClient&) = delete;

  // Whether firewalld holds its name on the bus; asking needs no rights.
  bool running();

  [[nodiscard]] std::expected<std::string, FirewalldFailure> default_zone();
  // The zone an interface is bound to; empty when it is in none (then the
  // default zone filters it).
  [[nodiscard]] std::expected<std::string, FirewalldFailure> zone_of_interface(const std::string& interface);

  [[nodiscard]] std::expected<FirewalldChange, FirewalldFailure> add_rich_rule(const std::string& zone,
                                                                               const std::string& rule,
                                                                               FirewalldConfiguration configuration);
  [[nodiscard]] std::expected<FirewalldChange, FirewalldFailure> remove_rich_rule(const std::string& zone,
                                                                                  const std::string& rule,
                                                                                  FirewalldConfiguration configuration);
  [[nodiscard]] std::expected<bool, FirewalldFailure> has_rich_rule(const std::string& zone, const std::string& rule,
                                                                    FirewalldConfiguration configuration);

 private:
  FirewalldClient(_GDBusConnection* bus, int call_timeout_ms) : bus_(bus), call_timeout_ms_(call_timeout_ms) {}
  _GDBusConnection* bus_;
  int call_timeout_ms_;
};

// The rich rule that lets TCP connections from `source` reach `port`.
std::string firewalld_rich_rule(const std::string& source, const std::string& port);

}  // namespace mirn::platform
