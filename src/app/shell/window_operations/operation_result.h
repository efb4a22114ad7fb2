#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace mirn::app::shell {

// A window operation answers the page once: the value as compact JSON, or a German text that rejects
// the page's promise.
using OperationResult = std::expected<std::string, std::string>;
using OperationReply = std::function<void(OperationResult)>;
using WindowOperation = std::function<void(std::string_view args_json, OperationReply reply)>;

}  // namespace mirn::app::shell
