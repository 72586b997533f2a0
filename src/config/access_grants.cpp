#include "config/access_grants.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "config/permission_manifests.h"

namespace config {
namespace {

// What the application's windows are granted, as permission references.
constexpr std::array<std::string_view, 5> kGrantedReferences = {
    "core:default",
    "notification:default",
    "core:window:allow-set-title",
    "core:window:allow-start-dragging",
    "core:window:allow-set-badge-count",
};

constexpr std::array<std::string_view, 2> kGrantedWindows = {"avatar-overlay", "main"};

shell::CommandGrant window_grant() {
    shell::CommandGrant grant;
    grant.context = shell::GrantContext::local();
    for (std::string_view label : kGrantedWindows) {
        // The labels hold no wildcard, so they compile and match only themselves.
        grant.windows.push_back(shell::LabelPattern::compile(label).value());
    }
    return grant;
}

void add_grants(const std::vector<shell::ManifestCommand>& commands,
                std::map<std::string, std::vector<shell::CommandGrant>>& table) {
    for (const auto& [manifest, command] : commands) {
        // Every grant is the same, so a call reached by two references keeps a single one.
        auto& grants = table[shell::plugin_call_name(manifest, command)];
        if (grants.empty()) {
            grants.push_back(window_grant());
        }
    }
}

}  // namespace

shell::AccessGrants access_grants(const std::map<std::string, shell::PermissionManifest>& manifests) {
    shell::AccessGrants grants;
    grants.checks_app_commands = false;  // no manifest covers the program's own commands
    for (std::string_view reference : kGrantedReferences) {
        auto expansion = shell::expand_permission_reference(manifests, "", reference);
        if (!expansion) {
            base::log::error("config", "Granted permission {} left out: {}", reference, expansion.error());
            continue;
        }
        add_grants(expansion->allowed, grants.granted_commands);
        add_grants(expansion->denied, grants.denied_commands);
    }
    return grants;
}

shell::AccessControl make_access_control() {
    auto manifests = permission_manifests();
    auto grants = access_grants(manifests);
    return shell::AccessControl(std::move(manifests), std::move(grants));
}

}  // namespace config
