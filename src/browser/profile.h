#pragma once
// The shared browser profile: one persistent store that every non-private view uses, named by
// a fixed 16-byte identifier; the hidden helper view that gives it a web view when no browser
// view is open; the store-wide wipe; the hard reload.
//
// Main thread only.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "browser/browser_views.h"
#include "shell/child_webview.h"

namespace browser_profile {

// The bytes of "xgklbkoxdy-jgrat". Another identifier is another, empty profile.
inline constexpr shell::StoreIdentifier kSharedStore = {'x', 'g', 'k', 'l', 'b', 'k', 'o', 'x',
                                                        'd', 'y', '-', 'j', 'g', 'r', 'a', 't'};

// The label of a web view on the shared store: an open non-private browser view, else the
// helper view, made hidden (1 × 1 at -10, -10) when it does not exist yet. Fails with "main
// window not found" or the window shell's text.
base::Result<std::string> profile_webview(browser::BrowserViews& browser);

// Closes the helper view if it exists; failures are ignored.
void close_helper(browser::BrowserViews& browser);

// Removes all site data of every kind and age from the shared store, then runs `done` once.
// Off the main thread, `done` runs at once and nothing is removed.
void remove_all(browser::BrowserViews& browser, std::function<void()> done);

// Reloads the view's current page from its origin, bypassing caches.
base::Status hard_reload(browser::BrowserViews& browser, std::string_view label);

}  // namespace browser_profile
