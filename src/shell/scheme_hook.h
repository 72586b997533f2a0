#pragma once
// The per-window hook that sees every response of the application scheme before it reaches the
// web view. No GTK here, so the program's own code can provide a hook.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// Called on the main thread with the served path ("/index.html", the key that answered) and the
// headers about to be sent; it may append headers (e.g. Cache-Control).
using ResponseHook = std::function<void(std::string_view served_path, ResponseHeaders& headers)>;

}  // namespace shell
