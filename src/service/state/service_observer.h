#pragma once

// What a running service tells the program that started it: its sessions
// and transfers as they change, and the two stops it makes by itself and
// announces. The service says what happened, in its own records; how that
// is shown (the window's events, the tray's tooltip) is the observer's
// business.

#include <string>
#include <variant>
#include <vector>

#include "service/state/session_record.h"
#include "service/state/transfer_record.h"

namespace mirn::service {

// A phone logged in, or a session's record changed.
struct SessionUpsert {
  std::string service_id;
  SessionView session;

  bool operator==(const SessionUpsert&) const = default;
};

// These sessions ended (expired, revoked, replaced), in this order.
struct SessionsRemoved {
  std::string service_id;
  std::vector<std::string> ids;

  bool operator==(const SessionsRemoved&) const = default;
};

// Every session was revoked at once.
struct SessionsReset {
  std::string service_id;

  bool operator==(const SessionsReset&) const = default;
};

using SessionChange = std::variant<SessionUpsert, SessionsRemoved, SessionsReset>;

// A transfer started, progressed or reached its final state; its whole
// record as the journal holds it now.
struct TransferUpdate {
  std::string service_id;
  TransferRecord transfer;

  bool operator==(const TransferUpdate&) const = default;
};

// The service holds its observer for its whole life and calls it from
// whatever thread made the change: connection threads, the run loop, the
// blocking pool, while it may hold any of its own locks. So every call
// returns at once, never throws, and never takes a lock of the service nor
// calls back into it. The arguments are only lent for the call; an
// observer that keeps them copies them. Calls made one after another by
// one thread arrive in that order.
class ServiceObserver {
 public:
  virtual ~ServiceObserver() = default;

  virtual void sessions_changed(const SessionChange& change) = 0;
  virtual void transfer_updated(const TransferUpdate& update) = 0;

  // The idle time passed with no transfer and no phone's activity: the
  // service stops.
  virtual void stopped_when_idle() = 0;

  // The service's network went away (or could not be checked): the service
  // stops.
  virtual void network_lost() = 0;
};

}  // namespace mirn::service
