#include "app/launch_context.h"

#include <system_error>

#include <filesystem>

#include "base/process.h"
#include "base/text.h"

namespace app {

std::string workspace_root_for(const std::string& launch_dir) {
    base::SpawnOptions git;
    git.argv = {"git", "-C", launch_dir, "rev-parse", "--show-toplevel"};
    git.search_path = true;
    const auto output = base::run_command(std::move(git));
    if (!output || !output->status.success()) {
        return launch_dir;
    }
    const std::string text = base::text::from_utf8_lossy(output->stdout_text);
    const std::string_view root = base::text::trim(text);
    return root.empty() ? launch_dir : std::string(root);
}

LaunchContext read_launch_context() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    LaunchContext context;
    context.launch_dir = error ? "." : base::text::from_utf8_lossy(current.native());
    context.workspace_root = workspace_root_for(context.launch_dir);
    return context;
}

}  // namespace app
