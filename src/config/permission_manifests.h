#pragma once
// The permission vocabulary the window shell's access control is built with: one manifest for
// the core bundle, one per core module and one per plugin that has commands.

#include <map>
#include <string>

#include "shell/access_control.h"

namespace config {

// The 13 manifests, keyed by name in byte order ("core", "core:app", ..., "updater"). Every
// covered command has exactly an "allow-" and a "deny-" permission named by its kebab form.
std::map<std::string, shell::PermissionManifest> permission_manifests();

}  // namespace config
