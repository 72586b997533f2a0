/*
 * Finds the launch directory and asks git for the repository around it, either in one blocking
 * call or on a separate thread. Both ways go through workspace_root_for, which falls back on the
 * launch directory. In the threaded way the context is shared without a lock: the join inside wait
 * is what makes workspace_root fit to read.
 */
#include "app/launch_context.h"

#include <system_error>

#include <filesystem>

#include "base/process.h"
#include "base/thread.h"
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
    // Trimming takes off the newline git prints: "/src/repo\n" gives "/src/repo". The result is a
    // view into text, which must stay alive until the copy below.
    const std::string_view root = base::text::trim(text);
    return root.empty() ? launch_dir : std::string(root);
}

namespace {

std::string read_launch_dir() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? "." : base::text::from_utf8_lossy(current.native());
}

}  // namespace

LaunchContext read_launch_context() {
    LaunchContext context;
    context.launch_dir = read_launch_dir();
    context.workspace_root = workspace_root_for(context.launch_dir);
    return context;
}

LaunchContextLookup start_launch_context_lookup() {
    auto context = std::make_shared<LaunchContext>();
    context->launch_dir = read_launch_dir();
    // The thread holds its own reference to the context, which therefore lives until the lookup
    // ends even if the caller lets go of it.
    auto thread = base::start_thread("workspace-root", [context, launch_dir = context->launch_dir] {
        context->workspace_root = workspace_root_for(launch_dir);
    });
    if (!thread) {
        // No thread to spare: the lookup is made here instead.
        context->workspace_root = workspace_root_for(context->launch_dir);
        return {std::move(context), [] {}};
    }
    // Shared, so that copies of wait refer to the same thread; once it has been joined, later
    // calls return at once.
    auto pending = std::make_shared<base::Thread>(std::move(*thread));
    return {std::move(context), [pending] {
                if (pending->joinable()) {
                    (void)pending->join();
                }
            }};
}

}  // namespace app
