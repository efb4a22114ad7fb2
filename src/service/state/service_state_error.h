#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace mirn::service {

// The step of a service start that could not prepare the shares.
enum class ServiceStateFailure { work_folder, share_anchor, inbox_count };

struct ServiceStateError {
  ServiceStateFailure step;
  std::string cause;  // the German sentence of the failing step, system text included

  bool operator==(const ServiceStateError&) const = default;
};

// The German sentence for the window.
std::string_view service_state_error_text(const ServiceStateError& error) noexcept;

std::ostream& operator<<(std::ostream& out, const ServiceStateError& error);

}  // namespace mirn::service
