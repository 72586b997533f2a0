/*
 * Tests the built-in permission manifests and how references into them expand. A manifest maps
 * permission ids to commands that are allowed or denied, and its default group lists what the
 * reference "name:default" stands for. The tests check the shape of this data first: names,
 * counts, allow and deny pairs, and the order of group members. The last two run
 * shell::expand_permission_reference over the same map and check the manifest and command pairs
 * that come out.
 */
#include "config/permission_manifests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace shell {
// Readable failure messages for expansion results.
void PrintTo(const ManifestCommand& pair, std::ostream* out) { *out << pair.manifest << " " << pair.command; }
}  // namespace shell

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PermissionManifestsTest : public ::testing::Test {
protected:
    // Built anew for each test, as GoogleTest constructs the fixture once per test.
    std::map<std::string, shell::PermissionManifest> manifests = config::permission_manifests();

    // at() throws for an unknown name, so a misspelt manifest fails the test instead of adding an
    // empty one.
    const shell::PermissionManifest& manifest(const std::string& name) const { return manifests.at(name); }

    // The commands a manifest covers, read back from its allow-permissions.
    std::vector<std::string> commands(const std::string& name) const {
        // Only allow_commands is read, so a command that has both an allow and a deny permission
        // is counted once. The result follows the order of the permission ids.
        std::vector<std::string> out;
        for (const auto& [id, permission] : manifest(name).permissions) {
            out.insert(out.end(), permission.allow_commands.begin(), permission.allow_commands.end());
        }
        return out;
    }
};

// The map sorts its keys by bytes, so "core" comes before "core:app", its own longer form.
// Iteration cannot be out of order; what is really pinned is the exact set of names.
TEST_F(PermissionManifestsTest, HasTheThirteenManifestsInByteOrder) {
    std::vector<std::string> names;
    for (const auto& [name, m] : manifests) {
        names.push_back(name);
    }
    EXPECT_THAT(names, ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                   "core:resources", "core:tray", "core:webview", "core:window", "log",
                                   "notification", "updater"));
}

TEST_F(PermissionManifestsTest, CountsOfCommandsAndDefaultMembersPerManifest) {
    struct Row {
        const char* name;
        std::size_t commands;
        std::size_t default_members;
    };
    // "core" has no commands of its own, and its nine members point to the default groups of the
    // nine "core:" manifests. For "core:webview" and "core:window" the default group is much
    // smaller than the command list, so a new command there does not become a default by itself.
    const Row rows[] = {{"core", 0, 9},        {"core:app", 16, 8},     {"core:event", 4, 4},
                        {"core:image", 5, 5},  {"core:menu", 22, 22},   {"core:path", 8, 8},
                        {"core:resources", 1, 1}, {"core:tray", 12, 12}, {"core:webview", 18, 4},
                        {"core:window", 79, 28}, {"log", 1, 1},         {"notification", 17, 17},
                        {"updater", 4, 4}};
    std::size_t total_commands = 0;
    std::size_t total_permissions = 0;
    std::set<std::string> distinct;
    for (const Row& row : rows) {
        const auto& m = manifest(row.name);
        EXPECT_EQ(commands(row.name).size(), row.commands) << row.name;
        // One allow and one deny permission for each command, hence twice the number.
        EXPECT_EQ(m.permissions.size(), 2 * row.commands) << row.name;
        ASSERT_TRUE(m.default_group.has_value()) << row.name;
        EXPECT_EQ(m.default_group->identifier, "default");
        EXPECT_EQ(m.default_group->description, "");
        EXPECT_EQ(m.default_group->members.size(), row.default_members) << row.name;
        EXPECT_TRUE(m.groups.empty()) << row.name;
        EXPECT_FALSE(m.scope_schema.has_value()) << row.name;
        total_commands += row.commands;
        total_permissions += m.permissions.size();
        for (const auto& c : commands(row.name)) {
            distinct.insert(c);
        }
    }
    // 187 commands make 374 permissions. Only 176 names differ, because 11 are repeats: "new" and
    // "set_icon" occur in three manifests each, adding 4, and the seven other names in
    // SharedCommandNamesHaveAPairInEachManifest occur in two, adding 7. Adding a command means
    // changing its row and these totals together.
    EXPECT_EQ(total_commands, 187u);
    EXPECT_EQ(distinct.size(), 176u);
    EXPECT_EQ(total_permissions, 374u);
}

TEST_F(PermissionManifestsTest, EveryCommandHasExactlyAnAllowAndADenyPermission) {
    for (const auto& [name, m] : manifests) {
        bool seen_deny = false;
        for (const auto& [id, permission] : m.permissions) {
            EXPECT_EQ(permission.identifier, id);
            // Each of these is an optional that must be unset.
            EXPECT_FALSE(permission.description || permission.allow_scope || permission.deny_scope ||
                         permission.platforms || permission.version)
                << id;
            const bool is_allow = id.starts_with("allow-");
            // In byte order every allow- permission precedes every deny- permission.
            EXPECT_FALSE(is_allow && seen_deny) << name << " " << id;
            seen_deny = seen_deny || !is_allow;
            const auto& listed = is_allow ? permission.allow_commands : permission.deny_commands;
            const auto& empty = is_allow ? permission.deny_commands : permission.allow_commands;
            ASSERT_EQ(listed.size(), 1u) << id;
            EXPECT_TRUE(empty.empty()) << id;
            // An id is the command with underscores turned into hyphens behind its prefix:
            // "register_listener" gives "allow-register-listener" and "deny-register-listener".
            std::string kebab = listed.front();
            std::ranges::replace(kebab, '_', '-');
            EXPECT_EQ(id, (is_allow ? "allow-" : "deny-") + kebab);
            const std::string twin = (is_allow ? "deny-" : "allow-") + kebab;
            // Checked from both sides, so neither an allow nor a deny permission can stand alone.
            EXPECT_TRUE(m.permissions.contains(twin)) << name << " lacks " << twin;
        }
    }
    const auto& menu = manifest("core:menu").permissions;
    EXPECT_EQ(menu.at("deny-set-as-windows-menu-for-nsapp").deny_commands,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_EQ(manifest("core:app").permissions.begin()->first, "allow-app-hide");
}

// A command name alone does not identify a command; only the pair of manifest and name does.
TEST_F(PermissionManifestsTest, SharedCommandNamesHaveAPairInEachManifest) {
    const std::map<std::string, std::vector<std::string>> shared = {
        {"new", {"core:image", "core:menu", "core:tray"}},
        {"set_icon", {"core:menu", "core:tray", "core:window"}},
        {"close", {"core:resources", "core:window"}},
        {"is_enabled", {"core:menu", "core:window"}},
        {"set_enabled", {"core:menu", "core:window"}},
        {"set_title", {"core:tray", "core:window"}},
        {"show", {"core:window", "notification"}},
        {"register_listener", {"core:app", "notification"}},
        {"remove_listener", {"core:app", "notification"}},
    };
    for (const auto& [command, owners] : shared) {
        std::vector<std::string> found;
        for (const auto& [name, m] : manifests) {
            // Exactly one, so a manifest that listed a command twice would drop out of the result
            // and fail the comparison. Names are gathered in map order, so the owners above have
            // to be written in byte order too.
            if (std::ranges::count(commands(name), command) == 1) {
                found.push_back(name);
            }
        }
        EXPECT_EQ(found, owners) << command;
    }
}

// Member order is kept as written and is not sorted: "core:path:default" stands before
// "core:app:default". Expansion follows this order, so changing it changes the order of the
// expanded commands.
TEST_F(PermissionManifestsTest, DefaultGroupsListTheirMembersInOrder) {
    EXPECT_THAT(manifest("core").default_group->members,
                ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                            "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                            "core:tray:default"));
    EXPECT_THAT(manifest("core:app").default_group->members,
                ElementsAre("allow-version", "allow-name", "allow-casement-version", "allow-identifier",
                            "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                            "allow-supports-multiple-windows"));
    EXPECT_THAT(manifest("core:webview").default_group->members,
                ElementsAre("allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                            "allow-internal-toggle-devtools"));
    EXPECT_THAT(manifest("updater").default_group->members,
                ElementsAre("allow-check", "allow-download", "allow-install", "allow-download-and-install"));
    // Outside "core" every member is an allow-permission of its own manifest.
    for (const auto& [name, m] : manifests) {
        // The members of "core" are references into other manifests, such as "core:path:default",
        // not ids of its own permissions.
        if (name == "core") {
            continue;
        }
        for (const auto& member : m.default_group->members) {
            EXPECT_TRUE(member.starts_with("allow-") && m.permissions.contains(member)) << name << " " << member;
        }
    }
}

TEST_F(PermissionManifestsTest, CoreDefaultGroupExpandsToTheModulesDefaultCommands) {
    auto expansion = shell::expand_permission_reference(manifests, "", "core:default");
    ASSERT_TRUE(expansion.has_value()) << expansion.error();
    EXPECT_TRUE(expansion->denied.empty());
    // The sum of the default groups: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92. Taking every
    // command of these manifests instead would give 165.
    EXPECT_EQ(expansion->allowed.size(), 92u);
    std::map<std::string, std::size_t> per_manifest;
    for (const auto& pair : expansion->allowed) {
        ++per_manifest[pair.manifest];
    }
    const std::map<std::string, std::size_t> expected = {
        {"core:app", 8},   {"core:event", 4}, {"core:image", 5},   {"core:menu", 22},  {"core:path", 8},
        {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}};
    EXPECT_EQ(per_manifest, expected);
    // The first member, "core:path:default", comes first, in its own member order.
    EXPECT_EQ(expansion->allowed.front(), (shell::ManifestCommand{"core:path", "resolve_directory"}));
}

TEST_F(PermissionManifestsTest, WindowDenyCloseDeniesOnlyTheWindowsClose) {
    // The manifest name itself contains a colon: "core:window:deny-close" is the permission
    // "deny-close" of "core:window". "close" also exists in "core:resources", so the expansion has
    // to keep the manifest beside the command, or denying one would hit the other. value() throws
    // if the reference cannot be expanded, which fails the test.
    const auto deny_close = shell::expand_permission_reference(manifests, "", "core:window:deny-close").value();
    EXPECT_TRUE(deny_close.allowed.empty());
    EXPECT_THAT(deny_close.denied, ElementsAreArray({shell::ManifestCommand{"core:window", "close"}}));
    const auto allow_close = shell::expand_permission_reference(manifests, "", "core:resources:allow-close").value();
    EXPECT_THAT(allow_close.allowed, ElementsAreArray({shell::ManifestCommand{"core:resources", "close"}}));
}

}  // namespace
