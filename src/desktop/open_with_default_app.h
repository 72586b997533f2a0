#pragma once
// Handing a file or an address to the desktop's default application for it. Nothing is run
// by name: the desktop's own launcher picks the application, so a path that starts with "-"
// can never be taken for an option. Nothing waits on the desktop either: each call returns at
// once and reports its outcome later, on the main loop.

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace desktop {

// What became of one opening: nothing, or the reason it failed.
using Opened = std::move_only_function<void(base::Status)>;

// Opens the address with the desktop's handler for its scheme (or its content), without waiting
// for the handler to finish. `done` (may be empty) runs once on the main loop with nothing or
// the system's text for what went wrong. Any thread: the opening starts on the main loop.
void open_uri_with_default_app(const std::string& uri, Opened done);

// Opens the file or folder at `path` (a relative one from the working directory) with its
// default application, as above; the failure reads "failed to open path: {error}".
void open_with_default_app(const std::filesystem::path& path, Opened done);

}  // namespace desktop
