// The login item against this process's own environment, executable and command line.

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/process_environment.h"
#include "desktop/login_item.h"

namespace login_item {

namespace fs = std::filesystem;

Host system_host() {
    return Host{.env = base::process_env, .executable = running_executable};
}

base::Result<fs::path> running_executable() { return base::current_executable_path(); }

bool launched_hidden() {
    // The arguments as the process was started, before any toolkit consumed its own options.
    const auto command_line = base::read_file("/proc/self/cmdline");
    if (!command_line) {
        return false;
    }
    std::vector<std::string> arguments;
    std::string_view rest = *command_line;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return launched_hidden(arguments);
}

namespace platform {

base::Result<bool> get() { return get(system_host()); }
base::Result<bool> set(bool enabled) { return set(system_host(), enabled); }
void refresh() { refresh(system_host()); }

}  // namespace platform
}  // namespace login_item
