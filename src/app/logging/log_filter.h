#pragma once

// Which lines are written: directives "target=level" (the target matched as
// a prefix of the line's target, the longest match winning) and at most one
// bare "level" for every other target, separated by commas.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace mirn::app {

class LogFilter {
 public:
  // The program's own targets at info, the HTTP layer's at warn, nothing else.
  static LogFilter defaults();
  // None when any directive is malformed or names an unknown level.
  static std::optional<LogFilter> parse(std::string_view text);
  // The variable's filter when it is set and valid, else the defaults.
  static LogFilter from_environment_value(const char* value);

  // The lowest level written for `target`; `off` writes nothing.
  spdlog::level::level_enum threshold(std::string_view target) const;
  bool allows(std::string_view target, spdlog::level::level_enum level) const;

 private:
  struct Directive {
    std::string target;
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
  spdlog::level::level_enum others_ = spdlog::level::off;
};

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

}  // namespace mirn::app
