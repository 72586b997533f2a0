#pragma once
// One call from a page's bridge: admission, then a registered plug-in, the shell's built-in
// calls or the program's command handler.

#include <webkit2/webkit2.h>

namespace shell {

class AppWebView;

// Main thread. `message` is the bridge world's text; the reply is kept until the call is
// answered. The origin used for admission is the one the engine reported in the bridge world;
// the labels are the receiving view's.
void dispatch_call_on_main(AppWebView& view, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace shell
