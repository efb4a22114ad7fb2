#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace mirn::testing {

// Gone, or a zombie that only waits for its parent to take it.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos || line.substr(after_name + 2, 1) == "Z";
}

}  // namespace mirn::testing
