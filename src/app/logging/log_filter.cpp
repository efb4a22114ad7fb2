#include "app/logging/log_filter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/log.h"

namespace mirn::app {
namespace {

using spdlog::level::level_enum;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::optional<level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, level_enum>, 9> names = {{
      {"trace", level_enum::trace},
      {"debug", level_enum::debug},
      {"info", level_enum::info},
      {"warn", level_enum::warn},
      {"warning", level_enum::warn},
      {"error", level_enum::err},
      {"err", level_enum::err},
      {"critical", level_enum::critical},
      {"off", level_enum::off},
  }};
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, level] : names) {
    if (lower == name) return level;
  }
  return std::nullopt;
}

bool is_target_text(std::string_view text) {
  return !text.empty() && std::ranges::none_of(text, [](unsigned char c) { return c <= ' ' || c == '='; });
}

}  // namespace

LogFilter LogFilter::defaults() {
  LogFilter filter;
  filter.directives_.push_back({"mirn", level_enum::info});
  filter.directives_.push_back({std::string(log::kHttpLayerTarget), level_enum::warn});
  return filter;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  bool any = false;
  bool bare_level_seen = false;
  while (true) {
    auto comma = text.find(',');
    auto part = trim(text.substr(0, comma));
    if (!part.empty()) {
      any = true;
      auto equals = part.find('=');
      if (equals == std::string_view::npos) {
        auto level = parse_level(part);
        if (!level || bare_level_seen) return std::nullopt;
        bare_level_seen = true;
        filter.others_ = *level;
      } else {
        auto target = trim(part.substr(0, equals));
        auto level = parse_level(trim(part.substr(equals + 1)));
        if (!is_target_text(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::from_environment_value(const char* value) {
  if (value == nullptr) return defaults();
  auto parsed = parse(value);
  return parsed ? std::move(*parsed) : defaults();
}

spdlog::level::level_enum LogFilter::threshold(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // A later directive of the same length overrides an earlier one.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best ? best->level : others_;
}

bool LogFilter::allows(std::string_view target, spdlog::level::level_enum level) const {
  auto lowest = threshold(target);
  return lowest != level_enum::off && level != level_enum::off && level >= lowest;
}

}  // namespace mirn::app
