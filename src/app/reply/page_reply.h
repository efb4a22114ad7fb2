#pragma once

// The one answer to one message of the page, a desktop command or a shell
// operation alike. The commands give it and the shell's bridge carries it,
// so it lives where both see it without either seeing the other.

#include <functional>
#include <string>
#include <utility>

namespace mirn::app {

struct PageReply {
  enum class Kind {
    result,         // body: compact JSON of the value ("null" for none)
    command_error,  // body: compact JSON {"code","message","context"}
    shell_error,    // body: a plain text; the page's promise rejects with it
  };
  Kind kind;
  std::string body;

  static PageReply result(std::string json) { return {Kind::result, std::move(json)}; }
  static PageReply shell_error(std::string text) { return {Kind::shell_error, std::move(text)}; }
};

// Where a message's answer goes. Whoever hands one out promises a single
// call, from any thread; `answer_once` (reply_once.h) keeps that promise.
using PageReplySink = std::function<void(PageReply)>;

}  // namespace mirn::app
