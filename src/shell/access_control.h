#pragma once
// The window shell's gate for the built-in and plugin commands that pages call: the
// permission vocabulary (manifests, permissions, groups), the granted-command table and the
// admission of each call.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/label_pattern.h"

namespace shell {

// One allow- or deny-permission of a manifest.
struct CommandPermission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    std::optional<std::vector<nlohmann::json>> allow_scope;
    std::optional<std::vector<nlohmann::json>> deny_scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

// A named list of permission references.
struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

// The permissions of one core module ("core:window"), plugin ("notification") or the core
// bundle ("core").
struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, CommandPermission> permissions;
    std::map<std::string, PermissionGroup> groups;
    std::optional<nlohmann::json> scope_schema;
};

using PermissionManifests = std::map<std::string, PermissionManifest>;

// A command reached by expanding a permission reference, with the manifest that covers it.
struct ManifestCommand {
    std::string manifest;
    std::string command;
    friend bool operator==(const ManifestCommand&, const ManifestCommand&) = default;
};

struct PermissionExpansion {
    std::vector<ManifestCommand> allowed;  // each pair once, in the order first reached
    std::vector<ManifestCommand> denied;
};

// What a permission reference grants. An unqualified reference names a permission or group
// of `owner_manifest`; a qualified one splits at its last ":" into manifest and identifier.
// The identifier "default" names the manifest's default group. Unknown names and groups that
// reach themselves fail with a plain sentence.
base::Result<PermissionExpansion> expand_permission_reference(const PermissionManifests& manifests,
                                                              std::string_view owner_manifest,
                                                              std::string_view reference);

// The name under which pages call `command` of `manifest`: "plugin:window|set_title" for
// "set_title" of "core:window", "plugin:notification|notify" for a plugin's command.
std::string plugin_call_name(std::string_view manifest, std::string_view command);

// Where a call comes from: one of the application's own pages, or a page at some address.
class CallOrigin {
public:
    static CallOrigin local() { return CallOrigin(true, {}); }
    static CallOrigin remote(std::string page_url) { return CallOrigin(false, std::move(page_url)); }

    bool is_local() const { return local_; }
    const std::string& page_url() const { return page_url_; }

private:
    CallOrigin(bool local, std::string page_url) : local_(local), page_url_(std::move(page_url)) {}
    bool local_;
    std::string page_url_;
};

// Which origins a grant serves: local pages only, or remote pages whose address matches a
// URL pattern (the whole address, "*" matching any run of characters).
class GrantContext {
public:
    static GrantContext local() { return GrantContext(true, {}); }
    static GrantContext remote(std::string url_pattern) {
        return GrantContext(false, std::move(url_pattern));
    }

    bool is_local() const { return local_; }
    const std::string& url_pattern() const { return url_pattern_; }
    bool matches(const CallOrigin& origin) const;

private:
    GrantContext(bool local, std::string url_pattern)
        : local_(local), url_pattern_(std::move(url_pattern)) {}
    bool local_;
    std::string url_pattern_;
};

// One grant of one call name.
struct CommandGrant {
    GrantContext context = GrantContext::local();
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope_key;
};

struct ResolvedScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// The compiled grant record, keyed by call name in byte order.
struct AccessGrants {
    bool checks_app_commands = false;  // whether calls without "plugin:" need a grant
    std::map<std::string, std::vector<CommandGrant>> granted_commands;
    std::map<std::string, std::vector<CommandGrant>> denied_commands;
    std::map<std::uint64_t, ResolvedScope> command_scopes;
    std::map<std::string, ResolvedScope> global_scopes;
};

// Owns the manifests and grants for the life of the process and decides every page call.
// Safe to share between threads; the lock is held only while a decision is taken.
class AccessControl {
public:
    AccessControl(PermissionManifests manifests, AccessGrants grants);

    // The grants that admit `call_name` from this caller, in table order; none when a denial
    // matches the origin or no grant qualifies.
    std::optional<std::vector<CommandGrant>> decide(std::string_view call_name,
                                                    std::string_view window_label,
                                                    std::string_view webview_label,
                                                    const CallOrigin& origin) const;

    // Whether the call may go on to its plugin or to the program's dispatcher. Refusals fail
    // with "Command {name} not allowed by ACL", the name exactly as the page sent it.
    base::Status admit(std::string_view call_name, std::string_view window_label,
                       std::string_view webview_label, const CallOrigin& origin) const;

    const PermissionManifests& manifests() const { return manifests_; }
    const AccessGrants& grants() const { return grants_; }

private:
    std::vector<const CommandGrant*> admitting_grants(std::string_view call_name,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const CallOrigin& origin) const;

    PermissionManifests manifests_;
    AccessGrants grants_;
    std::unique_ptr<std::mutex> lock_;  // held by pointer so the control can be moved
};

}  // namespace shell
