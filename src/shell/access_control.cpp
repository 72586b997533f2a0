/*
 * Turns permission references into command lists and decides whether a page's call may proceed.
 * Expander follows a reference through manifests and nested groups, collecting allowed and denied
 * commands; that result is returned to the caller and does not touch the grant table.
 * AccessControl answers calls from the table it was built with: decide and admit both take the
 * lock and use admitting_grants, where a matching denial beats every grant. admit adds a check of
 * the name's shape and a pass for local application commands, while decide returns copies of the
 * grants themselves.
 */
#include "shell/access_control.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "shell/bridge.h"

namespace shell {
namespace {

constexpr std::string_view kCoreModulePrefix = "core:";
constexpr std::string_view kDefaultGroup = "default";

// Serves one expansion: the result and the sets of seen commands build up across the recursive
// calls of expand and expand_group. The manifests are held by reference and must outlive it.
class Expander {
public:
    explicit Expander(const PermissionManifests& manifests) : manifests_(manifests) {}

    base::Status expand(std::string_view owner_manifest, std::string_view reference) {
        // Manifest names may contain colons themselves, so the last one splits:
        // "core:window:default" gives the manifest "core:window" and the identifier "default".
        const auto last_colon = reference.rfind(':');
        const std::string_view manifest_name =
            last_colon == std::string_view::npos ? owner_manifest : reference.substr(0, last_colon);
        const std::string_view identifier =
            last_colon == std::string_view::npos ? reference : reference.substr(last_colon + 1);

        const auto manifest = manifests_.find(std::string(manifest_name));
        if (manifest == manifests_.end()) {
            return base::fail(fmt::format("Permission reference \"{}\" names the unknown manifest \"{}\".",
                                          reference, manifest_name));
        }
        // Tested before the maps, so a permission or group stored under the key "default" is not
        // reached by this name.
        if (identifier == kDefaultGroup) {
            if (!manifest->second.default_group) {
                return base::fail(fmt::format("Permission manifest \"{}\" has no default group.",
                                              manifest_name));
            }
            return expand_group(manifest->first, *manifest->second.default_group);
        }
        const std::string key(identifier);
        // A permission is looked up before a group, so it wins if both have the same key.
        if (const auto permission = manifest->second.permissions.find(key);
            permission != manifest->second.permissions.end()) {
            // One permission may feed both lists. A command can end up allowed and denied at once;
            // expansion does not settle that.
            add(manifest->first, permission->second.allow_commands, allowed_seen_, result_.allowed);
            add(manifest->first, permission->second.deny_commands, denied_seen_, result_.denied);
            return {};
        }
        if (const auto group = manifest->second.groups.find(key); group != manifest->second.groups.end()) {
            return expand_group(manifest->first, group->second);
        }
        return base::fail(fmt::format("Permission \"{}\" does not exist in manifest \"{}\".", identifier,
                                      manifest_name));
    }

    // Moves the result out, so it is called once, after expand has succeeded.
    PermissionExpansion take() { return std::move(result_); }

private:
    base::Status expand_group(const std::string& manifest_name, const PermissionGroup& group) {
        // A group reached again while it is being expanded would never finish.
        std::string path = manifest_name + ":" + group.identifier;
        // The set holds the groups on the current path, not all those ever visited. If a lists b
        // and b lists a, the second arrival at a fails to insert and ends the recursion.
        if (!in_progress_.insert(path).second) {
            return base::fail(fmt::format("Permission group \"{}\" refers to itself.", path));
        }
        for (const auto& member : group.members) {
            // An unqualified member belongs to the manifest of the group, not to the one where the
            // expansion began.
            if (auto status = expand(manifest_name, member); !status) {
                return status;
            }
        }
        // Leaving the path lets another branch reach the same group again without being taken for
        // a loop. After a failure the entry stays, which does no harm as the whole expansion is
        // given up.
        in_progress_.erase(path);
        return {};
    }

    static void add(const std::string& manifest_name, const std::vector<std::string>& commands,
                    std::set<std::pair<std::string, std::string>>& seen,
                    std::vector<ManifestCommand>& out) {
        for (const auto& command : commands) {
            // The set finds repeats while the vector keeps the order of first arrival. The
            // manifest is part of the key, so the same command name in two manifests gives two
            // entries.
            if (seen.emplace(manifest_name, command).second) {
                out.push_back({manifest_name, command});
            }
        }
    }

    const PermissionManifests& manifests_;
    PermissionExpansion result_;
    std::set<std::pair<std::string, std::string>> allowed_seen_;
    std::set<std::pair<std::string, std::string>> denied_seen_;
    std::set<std::string> in_progress_;
};

// Whole-address match where "*" stands for any run of bytes and everything else for itself.
bool url_matches(std::string_view pattern, std::string_view url) {
    // Greedy matching with one point of return. A star first takes nothing; on a later mismatch it
    // takes one byte more and the rest is tried again. Pattern "a*bc" on "abbc": the star takes
    // nothing, "b" matches, "c" fails against the second "b", so the star takes the first "b" and
    // "bc" then matches. Only the latest star needs remembering, because an earlier one has
    // already found its shortest fit.
    constexpr std::size_t none = std::string_view::npos;
    std::size_t p = 0;
    std::size_t u = 0;
    std::size_t star = none;
    std::size_t resume = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != none) {
            p = star + 1;
            u = ++resume;
        } else {
            // A mismatch before any star cannot be repaired, as the pattern is tied to the start
            // of the address.
            return false;
        }
    }
    // Stars left over match the empty rest; any other remaining character means the address was
    // too short.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// "plugin:{module}|{command}" with both parts present.
bool is_well_formed_plugin_call(std::string_view call_name) {
    // The caller has already checked that the name starts with the prefix.
    const std::string_view rest = call_name.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0) {
        return false;
    }
    const std::string_view command = rest.substr(bar + 1);
    // A doubled bar is refused, but a further bar later in the command passes: "a||b" fails and
    // "a|b|c" does not.
    return !command.empty() && command.front() != '|';
}

// An empty list matches no label.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const LabelPattern& p) { return p.matches(label); });
}

}  // namespace

base::Result<PermissionExpansion> expand_permission_reference(const PermissionManifests& manifests,
                                                              std::string_view owner_manifest,
                                                              std::string_view reference) {
    Expander expander(manifests);
    if (auto status = expander.expand(owner_manifest, reference); !status) {
        return base::fail(status.error());
    }
    return expander.take();
}

std::string plugin_call_name(std::string_view manifest, std::string_view command) {
    // Only the prefix with its colon is dropped, so the bundle named "core" keeps its name.
    if (manifest.starts_with(kCoreModulePrefix)) {
        manifest.remove_prefix(kCoreModulePrefix.size());
    }
    return fmt::format("{}{}|{}", kPluginPrefix, manifest, command);
}

bool GrantContext::matches(const CallOrigin& origin) const {
    if (local_) {
        return origin.is_local();
    }
    // The two kinds do not overlap: a remote grant does not serve a local page, even with the
    // pattern "*".
    return !origin.is_local() && url_matches(url_pattern_, origin.page_url());
}

AccessControl::AccessControl(PermissionManifests manifests, AccessGrants grants)
    : manifests_(std::move(manifests)), grants_(std::move(grants)), lock_(std::make_unique<std::mutex>()) {}

// The caller must hold the lock. The pointers lead into grants_, so they are used or copied before
// it is released.
std::vector<const CommandGrant*> AccessControl::admitting_grants(std::string_view call_name,
                                                                 std::string_view window_label,
                                                                 std::string_view webview_label,
                                                                 const CallOrigin& origin) const {
    const std::string key(call_name);
    // Denials come first and look at the origin alone: the window and webview labels of a denial
    // are not compared, so it holds for every window.
    if (const auto denied = grants_.denied_commands.find(key); denied != grants_.denied_commands.end()) {
        const bool denial_applies = std::ranges::any_of(
            denied->second, [&](const CommandGrant& grant) { return grant.context.matches(origin); });
        if (denial_applies) {
            return {};
        }
    }
    std::vector<const CommandGrant*> admitting;
    if (const auto granted = grants_.granted_commands.find(key); granted != grants_.granted_commands.end()) {
        for (const auto& grant : granted->second) {
            // Either label is enough once the origin matches. A grant with both lists empty
            // therefore admits nobody.
            if (grant.context.matches(origin) &&
                (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label))) {
                admitting.push_back(&grant);
            }
        }
    }
    return admitting;
}

std::optional<std::vector<CommandGrant>> AccessControl::decide(std::string_view call_name,
                                                               std::string_view window_label,
                                                               std::string_view webview_label,
                                                               const CallOrigin& origin) const {
    std::vector<CommandGrant> result;
    {
        const std::lock_guard guard(*lock_);
        for (const CommandGrant* grant : admitting_grants(call_name, window_label, webview_label, origin)) {
            // Copied while the lock is held, so the caller's grants do not point into the table.
            result.push_back(*grant);
        }
    }
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

base::Status AccessControl::admit(std::string_view call_name, std::string_view window_label,
                                  std::string_view webview_label, const CallOrigin& origin) const {
    const auto refused = [&] {
        return base::fail(fmt::format("Command {} not allowed by ACL", call_name));
    };
    const bool plugin_call = call_name.starts_with(kPluginPrefix);
    // Checked before the table, so a malformed plugin name is refused whatever has been granted.
    if (plugin_call && !is_well_formed_plugin_call(call_name)) {
        return refused();
    }
    // The program's own commands from its own pages go to its dispatcher untouched.
    if (!plugin_call && origin.is_local() && !grants_.checks_app_commands) {
        return {};
    }
    bool admitted = false;
    {
        const std::lock_guard guard(*lock_);
        // Only whether a grant exists matters here, so nothing is copied.
        admitted = !admitting_grants(call_name, window_label, webview_label, origin).empty();
    }
    if (!admitted) {
        return refused();
    }
    return {};
}

}  // namespace shell
