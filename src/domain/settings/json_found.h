#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace mirn::settings {

// How a JSON value is named in the reader's messages: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// A double in plain positional notation with the fewest digits that read
// back to the same value, and ".0" when it is whole: 1.5, 8765.0, 0.0001.
std::string plain_shortest_decimal(double value);

}  // namespace mirn::settings
