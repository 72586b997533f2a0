#pragma once
// The message handler of the command bridge: hands a page's message, with the view it came
// from, to the application's bridge router and keeps the reply until the call is answered.

#include <webkit2/webkit2.h>

namespace shell {

class AppWebView;

// Main thread. `message` is the bridge world's text; the origin in it is the one the engine
// reported there, and the labels are the receiving view's.
void receive_call_on_main(AppWebView& view, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace shell
