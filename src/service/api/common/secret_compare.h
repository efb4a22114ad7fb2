#pragma once

#include <string_view>

namespace mirn::api {

// Compares a secret that a client presented (CSRF token, access code) with
// the stored one. A presented value that breaks the printable rule or has
// another length is refused without comparing; equal lengths are compared
// in time that does not depend on where the first difference lies. An
// empty stored secret matches nothing.
bool secret_matches(std::string_view presented, std::string_view expected) noexcept;

}  // namespace mirn::api
