#pragma once
// Handing an address to the desktop's default application for it (a browser, a mail program,
// the application for a file's type) without waiting on it: GIO may first have to find the
// session bus, which can mean starting one, look at the file, and ask a D-Bus-activated
// application to open it.

#include <functional>
#include <string>

#include "base/result.h"

namespace base::glib {

// What became of one launch: nothing, or GIO's text for what went wrong.
using LaunchDone = std::move_only_function<void(base::Status)>;

// Starts the launch and returns at once; `done` (may be empty) runs once on the main loop with
// its outcome. Called on the main thread, the thread of the main loop.
void launch_default_app_for_uri(const std::string& uri, LaunchDone done);

}  // namespace base::glib
