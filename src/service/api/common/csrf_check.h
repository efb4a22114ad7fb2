#pragma once

namespace mirn::api {

// Whether a session check also wants the CSRF header equal to the session's
// token: state-changing calls do, reads do not.
enum class CsrfCheck { not_required, required };

}  // namespace mirn::api
