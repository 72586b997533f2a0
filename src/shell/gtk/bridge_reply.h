#pragma once
// The WebKit side of a Responder: keeps the script message's reply and answers it on the main
// thread, once, whichever thread the answer comes from.

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/glib/glib_ptr.h"
#include "shell/bridge.h"

namespace shell {

class ScriptReply final : public ReplyChannel, public std::enable_shared_from_this<ScriptReply> {
public:
    // Main thread. Takes its own references to `reply` and `context`; they are released on the
    // main thread when the last owner lets go, answered or not.
    static std::shared_ptr<ScriptReply> create_on_main(WebKitScriptMessageReply* reply,
                                                       JSCContext* context, std::string id_json);

    // Any thread; only the first answer counts.
    void deliver(Answer answer) override;

    ~ScriptReply() override = default;  // main thread (ensured by the owner's deleter)

private:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string id_json);
    void send_on_main(std::string detail);

    // Declared after the context it answers in, so it is released first.
    base::glib::ObjectPtr<JSCContext> context_;
    base::glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    std::string id_json_;
    std::atomic<bool> claimed_{false};
};

}  // namespace shell
