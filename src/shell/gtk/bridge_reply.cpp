#include "shell/gtk/bridge_reply.h"

#include "shell/main_thread.h"
#include "shell/bridge_wire.h"

namespace shell {

std::shared_ptr<ScriptReply> ScriptReply::create_on_main(WebKitScriptMessageReply* reply,
                                                         JSCContext* context, std::string id_json) {
    KESTROVA_ASSERT_MAIN_THREAD();
    // A responder may be dropped on a task thread; the WebKit objects must still go on the
    // main thread.
    return std::shared_ptr<ScriptReply>(new ScriptReply(reply, context, std::move(id_json)),
                                        [](ScriptReply* self) { run_on_main([self] { delete self; }); });
}

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string id_json)
    : context_(base::glib::ObjectPtr<JSCContext>::retain(context)),
      reply_(webkit_script_message_reply_ref(reply)),
      id_json_(std::move(id_json)) {}

void ScriptReply::deliver(Answer answer) {
    if (claimed_.exchange(true)) {
        return;
    }
    // The reply text is built on the answering thread, so the main thread only hands it over.
    std::string detail = reply_detail(id_json_, answer);
    if (is_main_thread()) {
        // Most answers come from rows run on the main thread: handed over at once, with no
        // closure or extra owner. The engine settles the page's promise later in any case.
        send_on_main(std::move(detail));
        return;
    }
    run_on_main([self = shared_from_this(), detail = std::move(detail)]() mutable {
        self->send_on_main(std::move(detail));
    });
}

void ScriptReply::send_on_main(std::string detail) {
    KESTROVA_ASSERT_MAIN_THREAD();
    // Handed to the engine without a copy, and with its length: a bytes answer holds NULs.
    auto* owned = new std::string(std::move(detail));
    const base::glib::BytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned));
    const auto value =
        base::glib::ObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(context_.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
}

}  // namespace shell
