#pragma once

#include <string_view>
#include <type_traits>

#include <boost/system/error_code.hpp>

namespace mirn::service {

// Why a limited connection refused to go on. Each compares equal to
// errc::timed_out, so the HTTP layer sees an ordinary time-out.
enum class ConnectionError {
  idle = 1,           // no byte moved in either direction for the idle time
  lifetime_exceeded,  // absolute lifetime, or the not-logged-in limit, passed
  header_timeout,     // a request header was not complete within its limit
  body_too_slow,      // a request body arrived slower than its floor
};

inline constexpr std::string_view kConnectionIdleText = "MIRN connection became idle";
inline constexpr std::string_view kConnectionLifetimeText = "MIRN connection exceeded its absolute lifetime";
inline constexpr std::string_view kConnectionHeaderTimeoutText = "MIRN request header was not complete in time";
inline constexpr std::string_view kConnectionBodyTooSlowText = "MIRN request body arrived too slowly";

const boost::system::error_category& connection_error_category() noexcept;

boost::system::error_code make_error_code(ConnectionError error) noexcept;

}  // namespace mirn::service

template <>
struct boost::system::is_error_code_enum<mirn::service::ConnectionError> : std::true_type {};
