#include "app/launch_context.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/temp_dir.h"

namespace {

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
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(app::workspace_root_for("/some/where"), "/some/where");
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(LaunchContext, StartsFromTheCurrentFolder) {
    const auto context = app::read_launch_context();
    EXPECT_EQ(context.launch_dir, std::filesystem::current_path().string());
    EXPECT_FALSE(context.workspace_root.empty());
}

}  // namespace
