/*
 * Builds the permission manifests, by name, against which references such as "core:default" are
 * expanded. A table lists the commands and default commands of each manifest; every command
 * becomes one allow and one deny permission, and the default commands become a group of allow
 * identifiers. The "core" manifest is added by hand, as it only points to the groups of other
 * manifests. Nothing is cached, so each call builds the whole map again and the caller owns it.
 */
#include "config/permission_manifests.h"

#include <algorithm>
#include <ranges>
#include <string_view>
#include <vector>

#include "shell/identity.h"

namespace config {
namespace {

// One manifest as data: the commands it covers and its default group. Outside "core" the
// group's members are the allow-permissions of the listed commands, in the listed order.
struct ManifestData {
    // Becomes the key in the result, and so the front part of a reference: "core:window" in
    // "core:window:allow-set-title".
    std::string name;
    // Command names as they are called, with underscores.
    std::vector<std::string> commands;
    // Each name here must also be in `commands`. Nothing checks this, and a name missing there
    // would put an identifier into the group that has no permission behind it.
    std::vector<std::string> default_commands;
};

// Identifiers use hyphens where commands use underscores: "set_badge_count" becomes
// "set-badge-count", and with its prefix "allow-set-badge-count", the form that the granted
// references use.
std::string kebab(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

std::string allow_identifier(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + kebab(command); }

// The identifier must stay "default", since references such as "notification:default" ask for the
// group by that name.
shell::PermissionGroup default_group(std::vector<std::string> members) {
    return shell::PermissionGroup{.identifier = "default", .description = "", .members = std::move(members)};
}

shell::PermissionManifest build_manifest(const ManifestData& data) {
    shell::PermissionManifest manifest;
    for (const auto& command : data.commands) {
        shell::CommandPermission allow;
        allow.identifier = allow_identifier(command);
        // The permission is found by its hyphenated identifier but carries the command unchanged,
        // because the underscore form is what the call name is built from.
        allow.allow_commands = {command};
        shell::CommandPermission deny;
        deny.identifier = deny_identifier(command);
        deny.deny_commands = {command};
        // The key is copied from the identifier before the object is moved, as a pair builds its
        // first member first. A command listed twice would change nothing, since emplace keeps the
        // entry that is already there.
        manifest.permissions.emplace(allow.identifier, std::move(allow));
        manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    std::vector<std::string> members;
    members.reserve(data.default_commands.size());
    // Only allow identifiers enter the group, so a default reference never denies a command; a
    // deny permission takes effect only when it is referenced itself.
    for (const auto& command : data.default_commands) {
        members.push_back(allow_identifier(command));
    }
    manifest.default_group = default_group(std::move(members));
    return manifest;
}

// The window shell's own version command: its name in lower case, then "_version".
std::string shell_version_command() {
    std::string name(shell::kShellName);
    // Only the ASCII letters A to Z are changed, so the result does not depend on the locale: 'K'
    // becomes 'k', while digits and other characters pass through.
    std::ranges::transform(name, name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return name + "_version";
}

std::vector<ManifestData> manifest_data() {
    // Computed once because "core:app" uses it in both of its lists, and the two must agree for
    // the default group to reach the command.
    const std::string own_version = shell_version_command();
    // Each row gives the name, then all commands, then the default ones. The second list can be
    // much shorter: "core:webview" covers 18 commands but grants 4 by default. In "core:window"
    // the defaults leave out set_title, start_dragging and set_badge_count, which is why the
    // application's grants name these three separately. Moving a command into a default list
    // widens what every holder of that default reference may call.
    return {
        {"core:app",
         {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
          "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
          "set_dock_visibility", "supports_multiple_windows", own_version, "version"},
         {"version", "name", own_version, "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"}},
        {"core:image",
         {"from_bytes", "from_path", "new", "rgba", "size"},
         {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"},
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
          "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
          "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
          "set_checked", "set_icon"}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"core:resources", {"close"}, {"close"}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"},
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
          "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
          "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
          "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
          "webview_size"},
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
          "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
          "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
          "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
          "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
          "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
          "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
          "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
          "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
          "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
          "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
          "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
          "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
          "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
         {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
          "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
          "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"}},
        {"log", {"log"}, {"log"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
         {"is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
          "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
          "batch", "list_channels", "delete_channel", "create_channel", "permission_state"}},
        {"updater",
         {"check", "download", "download_and_install", "install"},
         {"check", "download", "install", "download_and_install"}},
    };
}

}  // namespace

std::map<std::string, shell::PermissionManifest> permission_manifests() {
    std::map<std::string, shell::PermissionManifest> manifests;
    for (const ManifestData& data : manifest_data()) {
        manifests.emplace(data.name, build_manifest(data));
    }
    // The core bundle covers no command itself; its default group gathers the modules' groups.
    shell::PermissionManifest core;
    // These members carry a manifest name, unlike the bare allow identifiers in the other groups,
    // so "core:default" leads to "core:window:default" and from there to "allow-title" and the
    // command "title". Each must match a row of the table; a new "core:" row stays outside
    // "core:default" until it is added here. The "log", "notification" and "updater" manifests are
    // not included and need references of their own.
    core.default_group = default_group({"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"});
    manifests.emplace("core", std::move(core));
    return manifests;
}

}  // namespace config
