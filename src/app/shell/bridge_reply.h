#pragma once

#include <functional>
#include <string>

namespace mirn::app::shell {

// One answer to the page.
struct BridgeReply {
  enum class Kind {
    result,         // body: compact JSON of the value ("null" for none)
    command_error,  // body: compact JSON {"code","message","context"}
    shell_error,    // body: a plain text; the page's promise rejects with it
  };
  Kind kind;
  std::string body;
};

// Called exactly once, from any thread.
using BridgeReplySink = std::function<void(BridgeReply)>;

}  // namespace mirn::app::shell
