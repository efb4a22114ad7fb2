#pragma once

#include <optional>
#include <string>

#include <boost/beast/http/fields.hpp>

namespace mirn::api {

// The session token from the first Cookie header: the rest of the first
// ";"-separated piece (blanks and tabs trimmed) that begins with
// "mirn_session=", possibly empty. None when there is no such piece, no
// Cookie header, or the header breaks the printable rule anywhere.
std::optional<std::string> session_cookie(const boost::beast::http::fields& headers);

}  // namespace mirn::api
