#pragma once

// Compact JSON text of the records the program writes: no blanks, keys in
// the order they were set, UTF-8 kept as it is.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mirn {

// Fails (with the writer's message) only on text that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_compact(const nlohmann::json& value);
[[nodiscard]] std::expected<std::string, std::string> write_compact(const nlohmann::ordered_json& value);

// The value, or null when it is absent.
template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace mirn
