#include "common/compact_json.h"

#include <nlohmann/json.hpp>

namespace mirn {
namespace {

template <class Json>
[[nodiscard]] std::expected<std::string, std::string> dump_compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> write_compact(const nlohmann::json& value) {
  return dump_compact(value);
}
[[nodiscard]] std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json& value) {
  return dump_compact(value);
}

}  // namespace mirn
