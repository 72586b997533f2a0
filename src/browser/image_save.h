#pragma once
// "Save Image to Downloads": the picture under the pointer goes to the user's Downloads folder,
// on a thread of its own, and the user interface follows it through the same download events
// a page's own downloads send.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/process_environment.h"
#include "browser/image_fetch.h"
#include "shell/events.h"

namespace browser_menu {

// Starts the save of the picture at `address` (a web or data URL) for the browser view `id`
// and returns at once; when no thread can be started the save is dropped with a log line.
// `env` locates the Downloads folder.
void save_image(std::shared_ptr<shell::EventEmitter> events, std::string id, std::string address,
                base::EnvLookup env = base::process_env);

// One save, on the calling thread: the name is reserved in the Downloads folder at once, so
// that saves running together never share a file and no existing file is replaced; then
// "browser://download" goes to every window with the state "started", and "done" or "failed"
// once fetch_to has ended (the url being "data:image" for any data URL). A failed save removes
// the reserved file while it is still the empty one it made. When no name can be reserved
// nothing is sent. `refused` and `max_bytes` are fetch_to's.
void save_image_now(shell::EventEmitter& events, std::string_view id, std::string_view address,
                    const base::EnvLookup& env, const HostFilter& refused = browser::is_refused_host,
                    std::size_t max_bytes = kMaxImageBytes);

}  // namespace browser_menu
