#include "app/commands/command_arguments.h"

#include <nlohmann/json.hpp>

#include "app/command_errors/command_texts.h"
#include "domain/settings/settings_json.h"

namespace mirn::app {
namespace {

std::string missing(std::string_view key) { return std::string(texts::kArgumentMissing) + std::string(key); }
std::string invalid(std::string_view key) { return std::string(texts::kArgumentInvalid) + std::string(key); }

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_arguments(std::string_view args_json) {
  if (args_json.empty()) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(args_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string(texts::kArgumentsNotObject));
  return parsed;
}

[[nodiscard]] std::expected<bool, std::string> read_bool_argument(const nlohmann::json& args, std::string_view key) {
  auto value = find(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_boolean()) return std::unexpected(invalid(key));
  return value->get<bool>();
}

[[nodiscard]] std::expected<std::string, std::string> read_text_argument(const nlohmann::json& args,
                                                                         std::string_view key) {
  auto value = find(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(invalid(key));
  return value->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_text_argument(
    const nlohmann::json& args, std::string_view key) {
  auto value = find(args, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid(key));
  return std::optional<std::string>(value->get<std::string>());
}

[[nodiscard]] std::expected<settings::AppSettings, std::string> read_settings_argument(const nlohmann::json& args,
                                                                                       std::string_view key) {
  auto value = find(args, key);
  if (value == nullptr) return std::unexpected(missing(key));
  if (!value->is_object()) return std::unexpected(invalid(key));
  auto settings = settings::read_app_settings(*value);
  if (!settings) return std::unexpected(invalid(key));
  return std::move(*settings);
}

}  // namespace mirn::app
