#pragma once
// Ties the main web view's caches to the interface build it shows. Every interface response
// gets a cache policy; the build the view last started with is remembered in a stamp file, and
// a different build (an application update, a new live build, a rollback to the bundle) clears
// the view's caches and reloads it, so that no stale file of the previous build is served.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app_pages.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "shell/scheme_hook.h"

namespace ui_cache {

inline constexpr std::string_view kLogTarget = "ui-cache";

// The 64-bit FNV-1a hash of `bytes`.
std::uint64_t fnv1a64(std::string_view bytes);

// "<version>+<FNV-1a of index.html as 16 lower-case hex digits>", or the version alone when no
// "index.html" can be served.
std::string ui_build_id(std::string_view version, const std::optional<std::string>& index_html);

// home/data/settings/ui-build.json
std::filesystem::path stamp_path(const std::filesystem::path& home);

// The stamp's "uiBuild" ("" when the key is absent), or none when the file is missing or
// unusable: not JSON, not an object, the key repeated or not a string.
std::optional<std::string> read_stamp(const std::filesystem::path& home);

// Writes {"uiBuild": id} atomically, creating the folder first. Fails with the operating
// system's text, e.g. "Not a directory (os error 20)".
base::Status write_stamp(const std::filesystem::path& home, std::string_view id);

// The Cache-Control value for a request path (its query and fragment are ignored): hashed
// build output under "/_next/static/" never changes, everything else is revalidated.
std::string_view cache_control_for(std::string_view path);

// The main window's response hook: sets the policy of `served_path`, replacing any
// Cache-Control header already there.
void apply_cache_headers(std::string_view served_path, shell::ResponseHeaders& headers);

// At setup, once the window exists: when the build served by `assets` differs from the stamp,
// clears the window's caches and reloads it, and only then writes the new stamp. Never fails;
// every problem is logged. Main thread (it only posts).
void reset_if_new_build(shell::AppPages& pages, std::string window_label, const std::filesystem::path& home,
                        std::string_view version, const shell::AssetProvider& assets);

// Clears the window's caches, reloads it from the origin, then runs `then` (may be empty).
// A failure to reach the main thread is logged, and then nothing runs. Any thread.
void clear_and_reload(shell::AppPages& pages, std::string window_label, std::function<void()> then = {});

// The page's own request for a fresh start; the stamp is left alone. Fails only with
// "main window not found" (also when the pages are not set up yet: null `pages`).
base::Status reset_ui_cache(const shell::Application& app, shell::AppPages* pages);

}  // namespace ui_cache
