#include "app/shell/page_bridge.h"

#include <algorithm>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "app/configuration/content_security_policy.h"
#include "app/reply/reply_once.h"
#include "app/shell/bridge_message.h"
#include "app/shell/glib_owner.h"
#include "app/shell/navigation_policy.h"
#include "app/shell/post_to_main.h"
#include "app/shell/shell_core.h"
#include "app/shell/shell_texts.h"
#include "common/ids.h"

namespace mirn::app::shell {
namespace {

constexpr const char* kHandlerName = "mirn";
constexpr std::size_t kSealBytes = 24;

// WebKit tells the handler nothing of the frame a message comes from, and
// every frame of the view has its own `webkit.messageHandlers.mirn`. So
// the main frame of the app's page seals its messages: this script runs
// there alone, before the page's own scripts, and wraps the handler's
// postMessage so that each message travels as {seal, message}. The seal
// lives in the script's closure; a frame's own handler, unwrapped, sends
// unsealed messages, which are refused. The wrapper always posts through
// the main frame's handler, whatever `this` it is called with.
constexpr std::string_view kSealScriptBefore = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirn;
  if (!handler) return;
  const prototype = Object.getPrototypeOf(handler);
  const post = prototype.postMessage;
  const apply = Reflect.apply;
  const seal = ")js";
constexpr std::string_view kSealScriptAfter = R"js(";
  prototype.postMessage = function postMessage(message) { return apply(post, handler, [{seal, message}]); };
})();)js";

// Commands answer {"ok":…} objects; shell operations answer their value
// itself.
enum class AnswerForm { command, shell_operation };

// The page's open promise. Touched only on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}

  void set_form(AnswerForm form) { form_ = form; }

  void deliver(const PageReply& answer) {
    const bool error_text = answer.kind == PageReply::Kind::shell_error ||
                            (form_ == AnswerForm::shell_operation && answer.kind != PageReply::Kind::result);
    if (error_text) {
      webkit_script_message_reply_return_error_message(reply_.get(), answer.body.c_str());
      return;
    }
    const std::string json = form_ == AnswerForm::shell_operation
                                 ? answer.body
                                 : command_answer_json(answer.kind == PageReply::Kind::result, answer.body);
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context_.get(), json.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_.get(), std::string(shell_texts::kNoAnswer).c_str());
      return;
    }
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  // Declared in this order so that the reply goes before the context it
  // answers in.
  GObjectOwner<JSCContext> context_;
  GlibOwner<WebKitScriptMessageReply, &webkit_script_message_reply_unref> reply_;
  AnswerForm form_ = AnswerForm::command;
};

// Hands the answer to the main loop once; a sink dropped unanswered still
// answers, since WebKit would resolve the promise with undefined. The
// pending reply moves into the post, so that its last reference goes on
// the main thread, whichever thread answered.
PageReplySink sink_for(std::shared_ptr<PendingReply> pending) {
  return answer_once(
      [pending = std::move(pending)](PageReply reply) mutable {
        post_to_main([pending = std::move(pending), reply = std::move(reply)] { pending->deliver(reply); });
      },
      std::string(shell_texts::kNoAnswer));
}

bool operation_allowed(const ShellCore& core, std::string_view name) {
  return std::ranges::find(core.context.allowed_shell_operations, name) != core.context.allowed_shell_operations.end();
}

void run_shell_operation(ShellCore& core, const BridgeMessage& message, PageReplySink reply) {
  const auto operation = core.operations.find(message.name);
  if (!operation_allowed(core, message.name) || operation == core.operations.end()) {
    return reply(PageReply::shell_error(std::string(shell_texts::kOperationNotAllowed) + message.name));
  }
  operation->second(message.args_json, std::move(reply));
}

// The message inside a sealed envelope of the main frame; nothing for
// anything else.
JSCValue* unseal(const ShellCore& core, JSCValue* envelope) {
  if (!jsc_value_is_object(envelope)) return nullptr;
  g_autoptr(JSCValue) seal = jsc_value_object_get_property(envelope, "seal");
  if (seal == nullptr || !jsc_value_is_string(seal)) return nullptr;
  g_autofree char* text = jsc_value_to_string(seal);
  if (text == nullptr || core.bridge_seal.empty() || core.bridge_seal != text) return nullptr;
  return jsc_value_object_get_property(envelope, "message");
}

void route(ShellCore& core, JSCValue* envelope, PendingReply& pending, PageReplySink reply) {
  const char* uri = core.view == nullptr ? nullptr : webkit_web_view_get_uri(core.view);
  g_autoptr(JSCValue) value = unseal(core, envelope);
  if (uri == nullptr || !is_app_uri(uri) || value == nullptr) {
    return reply(PageReply::shell_error(std::string(shell_texts::kNotAllowedHere)));
  }
  if (!core.ready || !core.hooks.command) return reply(PageReply::shell_error(std::string(shell_texts::kNotReady)));

  g_autofree char* json = jsc_value_to_json(value, 0);
  auto message = parse_bridge_message(json == nullptr ? std::string_view() : std::string_view(json));
  if (!message) return reply(PageReply::shell_error(std::move(message.error())));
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
  core.bridge_seal = random_token(kSealBytes);
  const std::string source = std::string(kSealScriptBefore) + core.bridge_seal + std::string(kSealScriptAfter);
  const std::string app_pages = std::string(app::kAppOrigin) + "/*";
  const char* allowed[] = {app_pages.c_str(), nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  g_signal_connect(manager, "script-message-with-reply-received::mirn", G_CALLBACK(on_message), &core);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

}  // namespace mirn::app::shell
