#include "app/shell/page_bridge.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/bridge_message.h"
#include "app/shell/bridge_texts.h"
#include "app/shell/navigation_policy.h"
#include "app/shell/post_to_main.h"
#include "app/shell/shell_core.h"

namespace mirn::app::shell {
namespace {

constexpr const char* kHandlerName = "mirn";

// Commands answer {"ok":…} objects; shell operations answer their value
// itself.
enum class AnswerForm { command, shell_operation };

// The page's open promise. Touched only on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  void set_form(AnswerForm form) { form_ = form; }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void deliver(const BridgeReply& answer) {
    const bool error_text = answer.kind == BridgeReply::Kind::shell_error ||
                            (form_ == AnswerForm::shell_operation && answer.kind != BridgeReply::Kind::result);
    if (error_text) {
      webkit_script_message_reply_return_error_message(reply_, answer.body.c_str());
      return;
    }
    const std::string json = form_ == AnswerForm::shell_operation
                                 ? answer.body
                                 : command_answer_json(answer.kind == BridgeReply::Kind::result, answer.body);
    JSCValue* value = jsc_value_new_from_json(context_, json.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, std::string(bridge_texts::kNoAnswer).c_str());
      return;
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  AnswerForm form_ = AnswerForm::command;
};

// Hands the answer to the main loop once; a sink dropped unanswered still
// answers, since WebKit would resolve the promise with undefined.
class ReplyOnce {
 public:
  explicit ReplyOnce(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    answer(BridgeReply{.kind = BridgeReply::Kind::shell_error, .body = std::string(bridge_texts::kNoAnswer)});
  }

  void answer(BridgeReply reply) {
    if (answered_.exchange(true)) return;
    post_to_main([pending = std::move(pending_), reply = std::move(reply)] { pending->deliver(reply); });
  }

 private:
  std::shared_ptr<PendingReply> pending_;
  std::atomic<bool> answered_{false};
};

BridgeReplySink sink_for(std::shared_ptr<PendingReply> pending) {
  auto once = std::make_shared<ReplyOnce>(std::move(pending));
  return [once](BridgeReply reply) { once->answer(std::move(reply)); };
}

BridgeReply shell_error(std::string text) {
  return BridgeReply{.kind = BridgeReply::Kind::shell_error, .body = std::move(text)};
}

bool operation_allowed(const ShellCore& core, std::string_view name) {
  return std::ranges::find(core.context.allowed_shell_operations, name) != core.context.allowed_shell_operations.end();
}

void run_shell_operation(ShellCore& core, const BridgeMessage& message, BridgeReplySink reply) {
  const auto operation = core.operations.find(message.name);
  if (!operation_allowed(core, message.name) || operation == core.operations.end()) {
    return reply(shell_error(std::string(bridge_texts::kOperationNotAllowed) + message.name));
  }
  operation->second(message.args_json, std::move(reply));
}

void route(ShellCore& core, JSCValue* value, PendingReply& pending, BridgeReplySink reply) {
  const char* uri = webkit_web_view_get_uri(core.view);
  if (uri == nullptr || !is_app_uri(uri)) return reply(shell_error(std::string(bridge_texts::kNotAllowedHere)));
  if (!core.ready || !core.hooks.command) return reply(shell_error(std::string(bridge_texts::kNotReady)));

  char* json = jsc_value_to_json(value, 0);
  auto message = parse_bridge_message(json == nullptr ? std::string_view() : std::string_view(json));
  g_free(json);
  if (!message) return reply(shell_error(std::move(message.error())));
  if (message->kind == BridgeMessage::Kind::shell) {
    pending.set_form(AnswerForm::shell_operation);
    return run_shell_operation(core, *message, std::move(reply));
  }
  core.hooks.command(message->name, message->args_json, std::move(reply));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  PendingReply& form = *pending;
  route(core, value, form, sink_for(std::move(pending)));
  return TRUE;
}

}  // namespace

void install_page_bridge(ShellCore& core, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-with-reply-received::mirn", G_CALLBACK(on_message), &core);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

}  // namespace mirn::app::shell
