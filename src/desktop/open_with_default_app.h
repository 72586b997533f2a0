#pragma once
// Handing a file or an address to the desktop's default application for it. Nothing is run
// by name: the desktop's own launcher picks the application, so a path that starts with "-"
// can never be taken for an option.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace desktop {

// Opens the address with the desktop's handler for its scheme (or its content), without waiting
// for the handler to finish. Fails with the system's text for what went wrong.
base::Status open_uri_with_default_app(const std::string& uri);

// Opens the file or folder at `path` (a relative one from the working directory) with its
// default application. Fails with "failed to open path: {error}".
base::Status open_with_default_app(const std::filesystem::path& path);

}  // namespace desktop
