#include "app/commands/command_result.h"

#include <nlohmann/json.hpp>

namespace mirn::app {

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mirn::app
