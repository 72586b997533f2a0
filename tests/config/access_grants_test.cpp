/*
 * Checks which calls the windows "main" and "avatar-overlay" may make, first in the grant table
 * built from the permission manifests and then in the access control that admits or refuses single
 * calls. One hand-written list of full call names serves both halves: the table must equal it
 * exactly, and each name on it must be admitted from both windows. A separate table of cases
 * covers the refusals, such as other windows, remote origins and misspelled names. A change to the
 * granted permissions therefore has to be matched in the list and in the two counts that depend on
 * it.
 */
#include "config/access_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/permission_manifests.h"
#include "shell/identity.h"

namespace {

// Puts the prefix before each command and keeps the order given, so "plugin:resources|" with
// "close" yields "plugin:resources|close". The prefix has to bring its own separator, since none
// is added here.
std::vector<std::string> prefixed(std::string_view prefix, std::initializer_list<std::string_view> commands) {
    std::vector<std::string> out;
    for (auto command : commands) {
        std::string name(prefix);
        name.append(command);
        out.push_back(std::move(name));
    }
    return out;
}

// Every call the application's windows may make, written out in full on purpose: the table
// is derived from permission references, and this is what those references must come to.
std::vector<std::string> expected_call_names() {
    // This one name is built from the shell's name constant, so the list follows if that constant
    // changes.
    const std::string version_command = fmt::format("{}_version", shell::kShellName);
    std::vector<std::vector<std::string>> groups = {
        prefixed("plugin:app|", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                 "supports_multiple_windows", version_command, "version"}),
        prefixed("plugin:event|", {"emit", "emit_to", "listen", "unlisten"}),
        prefixed("plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}),
        prefixed("plugin:menu|",
                 {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                  "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                  "set_checked", "set_enabled", "set_icon", "set_text", "text"}),
        prefixed("plugin:notification|",
                 {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                  "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                  "register_action_types", "register_listener", "remove_active", "remove_listener",
                  "request_permission", "show"}),
        prefixed("plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                  "resolve_directory"}),
        prefixed("plugin:resources|", {"close"}),
        prefixed("plugin:tray|", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                  "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}),
        prefixed("plugin:webview|",
                 {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}),
        prefixed("plugin:window|",
                 {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                  "set_badge_count", "set_title", "start_dragging", "theme", "title"}),
    };
    std::vector<std::string> all;
    for (auto& group : groups) {
        all.insert(all.end(), group.begin(), group.end());
    }
    // The names come back group by group and not in sorted order, so a caller that compares them
    // with a sorted sequence must sort them first.
    return all;
}

// Compares the whole derived table with the list, in both directions: a call that is missing fails
// the test, and so does one granted in excess.
TEST(AccessGrants, GrantsExactlyTheListedCallsToBothWindowsOwnPages) {
    const shell::AccessGrants grants = config::access_grants(config::permission_manifests());

    std::vector<std::string> names;
    for (const auto& [name, list] : grants.granted_commands) {
        // Names are collected in the table's own order and not sorted afterwards, so the
        // comparison below also needs the table to be walked in ascending order of name.
        names.push_back(name);
        // This must be an ASSERT, because front() on an empty list is undefined behaviour. The
        // window count below is asserted for the same reason, before the two elements are indexed.
        ASSERT_EQ(list.size(), 1u) << name;
        const shell::CommandGrant& grant = list.front();
        EXPECT_TRUE(grant.context.is_local()) << name;
        ASSERT_EQ(grant.windows.size(), 2u) << name;
        EXPECT_EQ(grant.windows[0].text(), "avatar-overlay");
        EXPECT_EQ(grant.windows[1].text(), "main");
        // The grant names windows only and carries no scope key, which agrees with the empty scope
        // tables checked at the end.
        EXPECT_TRUE(grant.webviews.empty()) << name;
        EXPECT_FALSE(grant.scope_key.has_value()) << name;
    }
    std::vector<std::string> expected = expected_call_names();
    std::ranges::sort(expected);
    // The groups add up to 112 names. Counting them apart from the comparison makes a slip in the
    // hand-written list show up as a plain number.
    EXPECT_EQ(expected.size(), 112u);
    EXPECT_EQ(names, expected);

    // With this flag off, a call without a plugin prefix needs no entry in the table: "quit_app"
    // is not on the list, yet the admission cases below expect it to pass from local pages.
    EXPECT_FALSE(grants.checks_app_commands);
    EXPECT_TRUE(grants.denied_commands.empty());
    EXPECT_TRUE(grants.command_scopes.empty());
    EXPECT_TRUE(grants.global_scopes.empty());
}

TEST(AccessGrants, GrantsNothingForAReferenceThatCannotBeExpanded) {
    auto manifests = config::permission_manifests();
    // Works on a local copy of the manifests. With this one gone, references to it lead nowhere,
    // and the rest must still be granted.
    manifests.erase("notification");
    const shell::AccessGrants grants = config::access_grants(manifests);
    // 112 calls less the 17 of the notification group leaves 95, so this number has to change
    // together with the list.
    EXPECT_EQ(grants.granted_commands.size(), 95u);  // the 17 notification calls are left out
    EXPECT_FALSE(grants.granted_commands.contains("plugin:notification|notify"));
}

// One call put to the access control: the full call name, the label of the window it comes from,
// whether it comes from the application's own page or a remote one, and whether it should pass.
struct AdmissionCase {
    std::string call;
    std::string window;
    bool local;
    bool admitted;
};

TEST(CallAdmission, AdmitsTheGrantedCallsOfTheTwoWindowsOnly) {
    const shell::AccessControl acl = config::make_access_control();
    const std::string version_call = fmt::format("plugin:app|{}_version", shell::kShellName);
    // Beyond plain grants and refusals, the cases pin down exact matching. "main2" does not pass
    // as "main", "Window" and "set-title" do not pass for "window" and "set_title", and a plugin
    // prefix without a complete command is refused. A remote origin is refused even for
    // "quit_app", which both windows may call locally.
    const std::vector<AdmissionCase> cases = {
        {"plugin:window|set_title", "main", true, true},
        {"plugin:window|set_title", "avatar-overlay", true, true},
        {"plugin:tray|set_title", "main", true, true},
        {"plugin:notification|notify", "avatar-overlay", true, true},
        {version_call, "main", true, true},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|close", "avatar-overlay", true, false},
        {"plugin:updater|check", "main", true, false},
        {"plugin:log|log", "avatar-overlay", true, false},
        {"plugin:app|exit", "main", true, false},
        {"plugin:webview|create_webview", "main", true, false},
        {"plugin:window|set_title", "main2", true, false},
        {"plugin:window|set_title", "settings", true, false},
        {"plugin:window|set_title", "main", false, false},  // a remote site shown inside the main window
        {"plugin:Window|set_title", "main", true, false},
        {"plugin:window|set-title", "main", true, false},
        {"plugin:", "main", true, false},
        {"plugin:window", "main", true, false},
        {"quit_app", "main", true, true},
        {"quit_app", "avatar-overlay", true, true},
        {"quit_app", "main", false, false},
    };
    for (const auto& c : cases) {
        const auto origin = c.local ? shell::CallOrigin::local() : shell::CallOrigin::remote("https://example.org/");
        // The same label is given for the second and third arguments, so no case here covers two
        // labels that differ.
        const auto status = acl.admit(c.call, c.window, c.window, origin);
        EXPECT_EQ(status.has_value(), c.admitted) << c.call << " from " << c.window;
        // The error may be read only when there is no value. If a call is admitted by mistake, the
        // check above has already recorded the failure, and this condition keeps error() from
        // being called on a success.
        if (!c.admitted && !status.has_value()) {
            EXPECT_EQ(status.error(), "Command " + c.call + " not allowed by ACL");
        }
    }
}

// Runs the full list through admission, 112 names from two windows, since the cases above try only
// a few granted calls. It ties the table's content to what the access control really lets through.
TEST(CallAdmission, EveryGrantedCallPassesFromBothWindows) {
    const shell::AccessControl acl = config::make_access_control();
    for (const auto& call : expected_call_names()) {
        for (const char* window : {"main", "avatar-overlay"}) {
            EXPECT_TRUE(acl.admit(call, window, window, shell::CallOrigin::local()).has_value())
                << call << " from " << window;
        }
    }
}

}  // namespace
