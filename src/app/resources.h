#pragma once
// The folder of files the program ships beside itself (icons and the like). An installed
// program finds it at "../Resources" from its executable's folder
// (<prefix>/lib/kestrova/{bin,Resources}); a program run from its build tree finds the copy the
// build puts in "Resources" beside the executable.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace app {

// The resource folder for the program at `executable`: "../Resources" from its folder when
// that folder exists, else "Resources" in its folder (which need not exist).
std::filesystem::path resource_directory(const std::filesystem::path& executable);

// `relative` below the resource folder of this process's executable. The file itself is not
// checked. Fails when the executable's own path cannot be read.
base::Result<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace app
