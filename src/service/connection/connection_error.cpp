#include "service/connection/connection_error.h"

#include <string>

namespace mirn::service {
namespace {

class ConnectionErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "mirn.connection"; }

  std::string message(int value) const override {
    switch (static_cast<ConnectionError>(value)) {
      case ConnectionError::idle:
        return std::string{kConnectionIdleText};
      case ConnectionError::lifetime_exceeded:
        return std::string{kConnectionLifetimeText};
      case ConnectionError::header_timeout:
        return std::string{kConnectionHeaderTimeoutText};
      case ConnectionError::body_too_slow:
        return std::string{kConnectionBodyTooSlowText};
    }
    return "unknown MIRN connection error";
  }

  boost::system::error_condition default_error_condition(int) const noexcept override {
    return boost::system::errc::make_error_condition(boost::system::errc::timed_out);
  }
};

}  // namespace

const boost::system::error_category& connection_error_category() noexcept {
  static const ConnectionErrorCategory category;
  return category;
}

boost::system::error_code make_error_code(ConnectionError error) noexcept {
  return {static_cast<int>(error), connection_error_category()};
}

}  // namespace mirn::service
