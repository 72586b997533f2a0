/*
 * Runs the workspace lookup against real temporary folders and the git program, then compares the
 * lookup made in place with the one that runs on its own thread. The root is the top of the
 * enclosing repository, or the launch folder when there is no repository or no git. The tests
 * change the working folder and environment variables, which belong to the whole process, so each
 * puts them back before it ends.
 */
#include "app/launch_context.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/temp_dir.h"

namespace {

// Runs git with -C, so the working folder of the test process stays as it is. A failed ASSERT
// leaves just this helper; the calling test goes on with the failure recorded.
void git(const std::filesystem::path& folder, std::vector<std::string> args) {
    base::SpawnOptions options;
    options.argv = {"git", "-C", folder.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.search_path = true;
    const auto output = base::run_command(options);
    ASSERT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
}

TEST(WorkspaceRoot, IsTheRepositoryTopFromASubFolder) {
    support::TempDir dir;
    git(dir.path(), {"init", "-q"});
    std::filesystem::create_directories(dir / "a" / "b");
    // The expected side is canonical because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(app::workspace_root_for((dir / "a" / "b").string()),
              std::filesystem::canonical(dir.path()).string());
}

TEST(WorkspaceRoot, IsTheLaunchFolderOutsideARepository) {
    support::TempDir dir;
    // A ceiling keeps git from finding a repository above the temporary folder.
    ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
    EXPECT_EQ(app::workspace_root_for(dir.path().string()), dir.path().string());
    ::unsetenv("GIT_CEILING_DIRECTORIES");
}

TEST(WorkspaceRoot, IsTheLaunchFolderWhenGitIsMissing) {
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    // The folder need not exist: without git the given text comes back unchanged.
    EXPECT_EQ(app::workspace_root_for("/some/where"), "/some/where");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(LaunchContext, StartsFromTheCurrentFolder) {
    const auto context = app::read_launch_context();
    EXPECT_EQ(context.launch_dir, std::filesystem::current_path().string());
    EXPECT_FALSE(context.workspace_root.empty());
}

// The lookup that runs while start-up goes on reads the launch folder at once, and after the
// wait holds the same context as the lookup made in place.
TEST(LaunchContext, LookupOnItsOwnThreadGivesTheSameContext) {
    support::TempDir dir;
    git(dir.path(), {"init", "-q"});
    std::filesystem::create_directories(dir / "sub");
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir / "sub");
    app::LaunchContextLookup lookup = app::start_launch_context_lookup();
    // Read before the wait, to show that this field does not depend on the lookup having finished.
    const std::string launch_dir = lookup.context->launch_dir;
    lookup.wait();
    // A second wait must do no harm.
    lookup.wait();
    // Must run while the working folder is still sub, or the two lookups would start from
    // different places.
    const app::LaunchContext in_place = app::read_launch_context();
    std::filesystem::current_path(saved);

    EXPECT_EQ(launch_dir, std::filesystem::canonical(dir / "sub").string());
    EXPECT_EQ(lookup.context->launch_dir, in_place.launch_dir);
    EXPECT_EQ(lookup.context->workspace_root, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(lookup.context->workspace_root, in_place.workspace_root);
}

}  // namespace
