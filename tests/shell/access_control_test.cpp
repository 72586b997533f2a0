/*
 * Checks how permission references expand into commands and how calls are then admitted or
 * refused. The first half builds a small set of manifests and expands references against it,
 * including ones that must fail. The second half writes grants by hand, without expanding them
 * from the manifests, and puts calls to an AccessControl built from both. There decide yields the
 * grants that qualify, and admit turns the same kind of question into a status with a message for
 * the page.
 */
#include "shell/access_control.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
// Readable failure messages for expansion results.
void PrintTo(const ManifestCommand& pair, std::ostream* out) { *out << pair.manifest << " " << pair.command; }
}  // namespace shell

namespace {

using shell::AccessControl;
using shell::AccessGrants;
using shell::CallOrigin;
using shell::CommandGrant;
using shell::CommandPermission;
using shell::GrantContext;
using shell::LabelPattern;
using shell::ManifestCommand;
using shell::PermissionGroup;
using shell::PermissionManifest;
using shell::PermissionManifests;

// The identifier is the command with "allow-" in front, so allow("title") is reached by the
// reference "allow-title" and yields the command "title".
CommandPermission allow(std::string_view command) {
    CommandPermission permission;
    permission.identifier = "allow-" + std::string(command);
    permission.allow_commands = {std::string(command)};
    return permission;
}

CommandPermission deny(std::string_view command) {
    CommandPermission permission;
    permission.identifier = "deny-" + std::string(command);
    permission.deny_commands = {std::string(command)};
    return permission;
}

// The empty string is the group's second field, which these tests leave without content. Members
// are references themselves, resolved only when the group is expanded, so a group may name one
// that is added later.
PermissionGroup group(std::string identifier, std::vector<std::string> members) {
    return PermissionGroup{std::move(identifier), "", std::move(members)};
}

// Files the permission under its own identifier, the name by which references reach it. A second
// permission with the same identifier would be dropped, because emplace keeps the entry already
// there.
void add(PermissionManifest& manifest, CommandPermission permission) {
    manifest.permissions.emplace(permission.identifier, std::move(permission));
}

// A small vocabulary: a module with permissions and named groups, a bundle that reaches it
// through qualified references, and a manifest whose groups reach themselves.
PermissionManifests sample_manifests() {
    PermissionManifests manifests;
    // This reference is last used before the next manifest is inserted, so nothing here depends on
    // it surviving an insertion. Keep that order when adding manifests.
    PermissionManifest& window = manifests["core:window"];
    for (std::string_view command : {"close", "title", "visible"}) {
        add(window, allow(command));
        add(window, deny(command));
    }
    window.default_group = group("default", {"allow-visible", "allow-title"});
    window.groups.emplace("titles", group("titles", {"allow-title", "deny-close"}));
    // Reaches "allow-title" three times: through "titles", through "default" and directly.
    // Expansion gives title, then visible, with close denied, so a command keeps the place where
    // it was first reached.
    window.groups.emplace("twice", group("twice", {"titles", "default", "allow-title"}));

    // This manifest holds no permissions of its own. "core:default" passes through this member to
    // the default group of "core:window", which takes two steps of resolution.
    manifests["core"].default_group = group("default", {"core:window:default"});

    PermissionManifest& loop = manifests["loop"];
    // The cycle mixes both forms of reference: "b" is looked up in the owning manifest, while
    // "loop:a" names the manifest outright. Both have to be followed for the cycle to be noticed.
    loop.groups.emplace("a", group("a", {"b"}));
    loop.groups.emplace("b", group("b", {"loop:a"}));
    loop.default_group = group("default", {"default"});
    return manifests;
}

// One reference and what it must expand to. The owner is the manifest in which an unqualified
// reference is looked up; it is empty when there is none. Both lists are compared in order, not as
// sets.
struct ExpansionCase {
    std::string_view owner;
    std::string_view reference;
    std::vector<ManifestCommand> allowed;
    std::vector<ManifestCommand> denied;
};

TEST(PermissionReference, ExpandsToTheCommandsItReaches) {
    const PermissionManifests manifests = sample_manifests();
    const std::vector<ExpansionCase> cases = {
        // Unqualified: a permission of the owner; "default" is its default group.
        {"core:window", "allow-title", {{"core:window", "title"}}, {}},
        {"core:window", "default", {{"core:window", "visible"}, {"core:window", "title"}}, {}},
        // Qualified: split at the last ":", so "core:window" is one manifest name.
        {"", "core:window:allow-title", {{"core:window", "title"}}, {}},
        {"", "core:window:deny-close", {}, {{"core:window", "close"}}},
        {"", "core:default", {{"core:window", "visible"}, {"core:window", "title"}}, {}},
        // Named groups mix allows and denials; a command reached twice is listed once.
        {"", "core:window:titles", {{"core:window", "title"}}, {{"core:window", "close"}}},
        {"core:window", "twice", {{"core:window", "title"}, {"core:window", "visible"}}, {{"core:window", "close"}}},
    };
    for (const auto& c : cases) {
        auto expansion = shell::expand_permission_reference(manifests, c.owner, c.reference);
        // A failed expansion has no lists to read, so the test stops here and shows the error
        // instead of going on to the comparisons.
        ASSERT_TRUE(expansion.has_value()) << c.reference << ": " << expansion.error();
        EXPECT_EQ(expansion->allowed, c.allowed) << c.reference;
        EXPECT_EQ(expansion->denied, c.denied) << c.reference;
    }
}

TEST(PermissionReference, UnresolvableReferencesFailWithAMessage) {
    const PermissionManifests manifests = sample_manifests();
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"", "core:missing:default"},       // unknown manifest
        {"", "core:window:allow-resize"},   // unknown permission
        {"", "allow-title"},                // unqualified without an owner
        {"core:window", "Allow-title"},     // identifiers match byte for byte
        {"", "loop:a"},                     // groups that reach each other
        {"", "loop:default"},               // a default group naming itself
    };
    // Only the presence of a message is checked, so its wording may change freely. The two "loop"
    // cases also show that expansion ends on a cycle instead of recursing without limit.
    for (const auto& [owner, reference] : cases) {
        auto expansion = shell::expand_permission_reference(manifests, owner, reference);
        ASSERT_FALSE(expansion.has_value()) << reference;
        EXPECT_FALSE(expansion.error().empty());
    }
    // Works on a copy, so that the default group is the only difference. The allow and deny
    // permissions are still there, yet a missing default group is an error and not an empty
    // expansion.
    PermissionManifests without_default = manifests;
    without_default["core:window"].default_group.reset();
    EXPECT_FALSE(shell::expand_permission_reference(without_default, "", "core:window:default").has_value());
}

TEST(PluginCallName, DropsTheCorePrefixOfModules) {
    EXPECT_EQ(shell::plugin_call_name("core:window", "set_title"), "plugin:window|set_title");
    EXPECT_EQ(shell::plugin_call_name("notification", "notify"), "plugin:notification|notify");
}

// Builds a grant from label patterns, windows first and web views second. With the web views left
// out, the grant is decided by its window patterns alone.
CommandGrant grant(GrantContext context, std::initializer_list<std::string_view> windows,
                   std::initializer_list<std::string_view> webviews = {}) {
    CommandGrant g;
    g.context = std::move(context);
    for (auto w : windows) {
        g.windows.push_back(LabelPattern::compile(w).value());
    }
    for (auto v : webviews) {
        g.webviews.push_back(LabelPattern::compile(v).value());
    }
    return g;
}

class AccessControlTest : public ::testing::Test {
protected:
    // Each command maps to a list of grants, and a call needs one that fits both its origin and
    // its labels. Denials are kept in a separate map under the same command names.
    static AccessGrants sample_grants() {
        AccessGrants grants;
        auto& granted = grants.granted_commands;
        // The order matters to the tests: the local grant for "main" comes first, the remote one
        // for any window second.
        granted["plugin:window|title"] = {grant(GrantContext::local(), {"main"}),
                                          grant(GrantContext::remote("https://docs.example/*"), {"*"})};
        // The empty braces are the window patterns, so only a web view whose label fits "panel-*"
        // can qualify.
        granted["plugin:window|visible"] = {grant(GrantContext::local(), {}, {"panel-*"})};
        granted["plugin:window|close"] = {grant(GrantContext::local(), {"main"})};
        grants.denied_commands["plugin:window|close"] = {grant(GrantContext::local(), {"elsewhere"})};
        return grants;
    }

    AccessControl acl{sample_manifests(), sample_grants()};
};

TEST_F(AccessControlTest, DecisionListsTheQualifyingGrantsInOrder) {
    const auto local = CallOrigin::local();
    const auto docs = CallOrigin::remote("https://docs.example/guide");

    auto from_main = acl.decide("plugin:window|title", "main", "main", local);
    ASSERT_TRUE(from_main.has_value());
    // The remote grant's "*" would fit the window "main" too, but its context does not fit a local
    // origin, so one grant is left.
    ASSERT_EQ(from_main->size(), 1u);
    EXPECT_TRUE(from_main->front().context.is_local());

    auto from_docs = acl.decide("plugin:window|title", "any-window", "view", docs);
    ASSERT_TRUE(from_docs.has_value());
    // The first grant in the list is local and is passed over, so the remote one moves to the
    // front of the result.
    EXPECT_EQ(from_docs->front().context.url_pattern(), "https://docs.example/*");

    // The remote grant's address pattern covers the whole address.
    EXPECT_FALSE(acl.decide("plugin:window|title", "main", "main",
                            CallOrigin::remote("https://evil.example/?https://docs.example/")));
    // A local grant never serves a remote page, whatever its window.
    EXPECT_FALSE(acl.decide("plugin:window|title", "main", "main", CallOrigin::remote("https://evil.example/")));
    // Web-view patterns admit on their own, window patterns are then not needed.
    EXPECT_TRUE(acl.decide("plugin:window|visible", "whatever", "panel-2", local));
    // The window label "main" does not help, since this grant has no window patterns, and
    // "sidebar" does not fit "panel-*".
    EXPECT_FALSE(acl.decide("plugin:window|visible", "main", "sidebar", local));
    EXPECT_FALSE(acl.decide("plugin:window|unknown", "main", "main", local));
}

TEST_F(AccessControlTest, DenialForTheOriginOverridesEveryGrant) {
    // The denial names another window, yet its context matches a local origin, so it wins.
    EXPECT_FALSE(acl.decide("plugin:window|close", "main", "main", CallOrigin::local()));
    // The refusal text carries the full call name but not the reason, so a denial reads the same
    // as a missing grant.
    EXPECT_EQ(acl.admit("plugin:window|close", "main", "main", CallOrigin::local()).error(),
              "Command plugin:window|close not allowed by ACL");
}

// A call, the label used for both its window and its web view, and whether it comes from a local
// page. The last field is the expected outcome.
struct AdmissionCase {
    std::string_view call;
    std::string_view window;
    bool local;
    bool admitted;
};

// The "plugin:" prefix alone decides which rule applies. A name that has it needs a matching grant
// even when the rest is malformed, as in "plugin:" or "plugin:|title". Patterns and names match as
// a whole and by letter case, so "main2" and "Title" are refused.
TEST_F(AccessControlTest, AdmitsPluginCallsOnlyWithAGrantAndOwnCommandsFromOwnPages) {
    const std::vector<AdmissionCase> cases = {
        {"plugin:window|title", "main", true, true},
        {"plugin:window|title", "main2", true, false},
        {"plugin:window|title", "main", false, false},  // remote page not under docs.example
        {"plugin:window|Title", "main", true, false},
        {"plugin:", "main", true, false},
        {"plugin:window", "main", true, false},
        {"plugin:window|", "main", true, false},
        {"plugin:|title", "main", true, false},
        {"quit_app", "main", true, true},   // the program's own command, from its own page
        {"quit_app", "other", true, true},  // ... whatever the window
        {"quit_app", "main", false, false},
        {"", "main", true, true},  // names without the prefix are the dispatcher's to judge
    };
    for (const auto& c : cases) {
        const CallOrigin origin = c.local ? CallOrigin::local() : CallOrigin::remote("https://evil.example/");
        const auto status = acl.admit(c.call, c.window, c.window, origin);
        EXPECT_EQ(status.has_value(), c.admitted) << c.call << " from " << c.window;
        // The error is read only when there is one. If a call was admitted against expectation,
        // the check above has already reported it and the status holds no message.
        if (!c.admitted && !status.has_value()) {
            EXPECT_EQ(status.error(), "Command " + std::string(c.call) + " not allowed by ACL");
        }
    }
}

TEST(AccessControl, ChecksOwnCommandsWhenTheGrantsSaySo) {
    AccessGrants grants;
    // With this set, the program's own commands need a grant as plug-in calls do. The fixture
    // leaves it alone, and there "quit_app" is admitted from the window "other" without a grant.
    grants.checks_app_commands = true;
    grants.granted_commands["quit_app"] = {grant(GrantContext::local(), {"main"})};
    // Empty manifests are enough here, because the outcome follows from the grants.
    AccessControl acl(PermissionManifests{}, std::move(grants));
    EXPECT_TRUE(acl.admit("quit_app", "main", "main", CallOrigin::local()).has_value());
    EXPECT_FALSE(acl.admit("quit_app", "other", "other", CallOrigin::local()).has_value());
    EXPECT_FALSE(acl.admit("relaunch", "main", "main", CallOrigin::local()).has_value());
}

// Anything the object looks up during a decision must still be valid in its new place, so a call
// is decided after the move and not only the sizes compared.
TEST_F(AccessControlTest, KeepsWorkingAfterBeingMoved) {
    AccessControl moved = std::move(acl);
    EXPECT_TRUE(moved.admit("plugin:window|title", "main", "main", CallOrigin::local()).has_value());
    // Three commands are granted: title, visible and close. The denial for close is in the other
    // map and does not count here.
    EXPECT_EQ(moved.grants().granted_commands.size(), 3u);
    // The three are "core:window", "core" and "loop"; adding one to sample_manifests changes this
    // number.
    EXPECT_EQ(moved.manifests().size(), 3u);
}

}  // namespace
