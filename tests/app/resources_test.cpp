// Finding the resource folder beside the executable: the installed layout first, the build
// tree's layout otherwise.

#include "app/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The choice depends on the Resources folder one level above the executable's folder. The
// executable is not created, so the answer comes from its path and not from the file.
TEST(ResourceDirectory, IsBesideTheBinFolderWhenThatFolderExists) {
    const support::TempDir root;
    fs::create_directories(root / "lib/kestrova/bin");
    fs::create_directories(root / "lib/kestrova/Resources");
    EXPECT_EQ(app::resource_directory(root / "lib/kestrova/bin/kestrova"),
              root / "lib/kestrova/Resources");
}

TEST(ResourceDirectory, IsBesideTheExecutableOtherwise) {
    const support::TempDir root;
    fs::create_directories(root / "build");
    // build/Resources does not exist either: this answer is the fallback and is given without
    // checking for it.
    EXPECT_EQ(app::resource_directory(root / "build/kestrova"), root / "build/Resources");
    // A file of that name is no resource folder.
    root.write("Resources", "not a folder");
    EXPECT_EQ(app::resource_directory(root / "build/kestrova"), root / "build/Resources");
}

// The path is joined to the folder found for the running test program, so both sides start from
// the same executable.
TEST(ResolveResource, JoinsTheRelativePathToThisProgramsResourceFolder) {
    const base::Result<fs::path> executable = base::current_executable_path();
    ASSERT_TRUE(executable.has_value()) << executable.error();
    const base::Result<fs::path> resolved = app::resolve_resource("icons/dock/classic.png");
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(*resolved, app::resource_directory(*executable) / "icons/dock/classic.png");
}

}  // namespace
