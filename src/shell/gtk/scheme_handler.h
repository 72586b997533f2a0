#pragma once
// The application scheme "casement": serves the asset resolver's files to the application's
// web views, with the page policy on HTML and each window's response hook applied.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/asset_resolver.h"
#include "shell/scheme_hook.h"

namespace shell {

// Main thread. Registers the scheme on `context`, secure and CORS-enabled. Files are resolved
// (and decompressed) on GLib's worker threads; requests are finished on the main context.
// A path that nothing answers, even after the fallbacks, gets a 404 response.
void register_app_scheme_on_main(WebKitWebContext* context, std::shared_ptr<const AssetResolver> resolver);

// Main thread. The hook that responses to `view` pass through; an empty hook removes it. The
// hook is copied when a request starts, so a later change affects later requests only.
void set_response_hook_on_main(WebKitWebView* view, ResponseHook hook);

}  // namespace shell
