#pragma once

#include <string>

#include "test_server_process.h"

namespace mirn::integration {

// Logs a phone in with the server's access code; gives the session cookie's
// value, or fails the calling test (and gives "") when the login fails.
std::string log_in_phone(const TestServerProcess& server);

}  // namespace mirn::integration
