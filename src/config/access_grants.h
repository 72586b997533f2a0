#pragma once
// The commands the application's pages may call: every grant goes to the two windows
// "main" and "avatar-overlay", for the application's own pages only.

#include <map>
#include <string>

#include "shell/access_control.h"

namespace config {

// The granted-command table, expanded from the program's permission references against
// `manifests`. A reference that cannot be expanded is logged and grants nothing.
shell::AccessGrants access_grants(const std::map<std::string, shell::PermissionManifest>& manifests);

// The access control the window shell starts with: permission_manifests() and their grants.
shell::AccessControl make_access_control();

}  // namespace config
