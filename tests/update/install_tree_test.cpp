// Replacing an install tree: which installations can be replaced, how a package becomes a
// tree (kinds, names, modes), and the swap by exchange and by plain renames.

#include "update/install_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "release/tar_reader.h"
#include "support/hostile_archives.h"
#include "support/tar_builder.h"
#include "support/temp_dir.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using support::TarBuilder;

// Exercises the replacement of an installed program tree inside a temporary folder that starts
// with a small old installation. Packages are built in memory and then either unpacked straight
// into an open folder or written out as a gzip file and installed over the old tree. Success is
// judged by reading contents, modes and leftovers back from disk, and refusals by their message.
// Two parameterised suites repeat the same flow for each shared hostile member and for both ways
// of swapping the trees.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a match with
    // 0755 also shows that none of those three is set.
    return info.st_mode & 07777;
}

class InstallTree : public ::testing::Test {
protected:
    // The body runs after the members below are initialised, so dir_ is ready here.
    // Resources/old.txt has no counterpart in the new trees, which lets a test tell a replaced
    // tree from a merged one.
    InstallTree() {
        dir_.write("opt/kestrova/bin/kestrova", "old\n");
        dir_.write("opt/kestrova/Resources/old.txt", "old\n");
    }

    // The tar is read from memory and written relative to the folder handle. Creating a folder
    // that already exists is no error, so a second call unpacks over what the first one left;
    // tests that need an empty tree remove it first.
    base::Status unpack(const std::string& tar) {
        fs::create_directory(tree_);
        const base::UniqueFd fd(::open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        release::MemorySource source(tar);
        return unpack_install_tree(source, fd.get());
    }

    // Must stay ahead of root_ and tree_: members are initialised in declaration order and both
    // paths are built from this one.
    support::TempDir dir_;
    fs::path root_ = dir_ / "opt/kestrova";
    fs::path tree_ = dir_ / "tree";
};

TEST_F(InstallTree, NamesTheStagingFolderBesideTheInstallation) {
    // A trailing slash and a detour through bin/.. name the same folder, so all three spellings
    // must yield the one root and the same sibling names.
    for (const fs::path& given : {root_, fs::path(root_.string() + "/"), root_ / "bin" / ".."}) {
        const auto paths = replaceable_installation(given);
        ASSERT_TRUE(paths.has_value()) << given << ": " << paths.error();
        EXPECT_EQ(paths->root(), root_);
        EXPECT_EQ(paths->staging(), dir_ / "opt/.kestrova.update");
        EXPECT_EQ(paths->old_name, ".kestrova.old");
    }
}

TEST_F(InstallTree, RefusesInstallationsThatCannotBeReplacedInPlace) {
    dir_.write("plain-file", "x");
    fs::create_directory(dir_ / "no-bin");
    // The link points at an installation that is itself replaceable, so the refusal can only come
    // from the link and not from what lies behind it.
    fs::create_directory_symlink(root_, dir_ / "link");
    const std::vector<std::pair<fs::path, std::string>> cases{
        {dir_ / "absent", (dir_ / "absent").string() + " does not exist"},
        {dir_ / "plain-file", (dir_ / "plain-file").string() + " is not a folder"},
        {dir_ / "link", (dir_ / "link").string() + " is a symbolic link"},
        {dir_ / "no-bin", (dir_ / "no-bin").string() + " has no bin folder"},
        {"/", "/ has no parent folder"},
        {"", "no installation folder is known"},
    };
    for (const auto& [given, why] : cases) {
        const auto paths = replaceable_installation(given);
        ASSERT_FALSE(paths.has_value()) << given;
        EXPECT_EQ(paths.error(), "this installation cannot be updated in place: " + why);
    }
}

TEST_F(InstallTree, UnpacksFilesWithNormalisedModesAndTheLastOfTwinMembers) {
    // Modes come down to two outcomes: 0750 and 0701 carry an owner execute bit and become 0755,
    // while 0666 has none and becomes 0644. The pax path record applies to the member after it, so
    // "ignored-name" is stored as long/name.txt.
    const auto unpacked = unpack(TarBuilder()
                                     .directory("./")
                                     .file("bin/kestrova", "first", 0700)
                                     .file("bin/kestrova", "second", 0750)
                                     .file("./share/doc/readme", "text", 0666)
                                     .file("share/tool", "run", 0701)
                                     .pax({{"path", "long/name.txt"}})
                                     .file("ignored-name", "pax named")
                                     .tar());
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(dir_.read("tree/bin/kestrova"), "second");
    EXPECT_EQ(mode_of(tree_ / "bin/kestrova"), 0755U);
    EXPECT_EQ(mode_of(tree_ / "share/doc/readme"), 0644U);
    EXPECT_EQ(mode_of(tree_ / "share/tool"), 0755U);
    // No member names share/doc; the folder is made on the way to readme and still has to get the
    // normal folder mode.
    EXPECT_EQ(mode_of(tree_ / "share/doc"), 0755U);
    EXPECT_EQ(dir_.read("tree/long/name.txt"), "pax named");
}

TEST_F(InstallTree, RefusesMembersThatAreNotPlainFilesOrFoldersAndUnsafeNames) {
    struct Case {
        TarBuilder members;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({TarBuilder().file("../up", "x"), "unsafe path in package: ../up"});
    // The path starts with a harmless folder, but a/.. cancels out and leaves ../up, one level
    // above the tree.
    cases.push_back({TarBuilder().file("a/../../up", "x"), "unsafe path in package: a/../../up"});
    cases.push_back({TarBuilder().file("/etc/x", "x"), "unsafe path in package: /etc/x"});
    cases.push_back({TarBuilder().symlink("bin/kestrova", "/bin/sh"), "unsupported entry bin/kestrova (Symlink)"});
    cases.push_back({TarBuilder().hard_link("bin/kestrova", "x"), "unsupported entry bin/kestrova (Link)"});
    cases.push_back({TarBuilder().special("dev", '3'), "unsupported entry dev (Char)"});
    cases.push_back({TarBuilder().special("pipe", '6'), "unsupported entry pipe (Fifo)"});
    // A file where a folder must go: the folder is never made through or over it.
    cases.push_back({TarBuilder().file("bin", "x").file("bin/kestrova", "y"), "bin: Not a directory"});
    for (auto& c : cases) {
        // Each case needs an empty tree, or files from the case before could change which error
        // comes first.
        support::remove_tree(tree_);
        const auto unpacked = unpack(c.members.tar());
        ASSERT_FALSE(unpacked.has_value()) << c.message;
        EXPECT_THAT(unpacked.error(), ::testing::StartsWith(c.message));
        // tree_ lies directly under dir_, so both ../up and a/../../up would land exactly here if
        // they were followed.
        EXPECT_FALSE(fs::exists(dir_ / "up"));
    }
}

TEST_F(InstallTree, FindsOnlyAnExecutableProgram) {
    // Clearing the tree matters because the 0755 program of the first call would otherwise still
    // be there for the later ones. The lambda returns a value, so it has to use EXPECT: the ASSERT
    // macros only work in functions returning void.
    const auto check = [&](const std::string& tar) {
        support::remove_tree(tree_);
        EXPECT_TRUE(unpack(tar).has_value());
        const base::UniqueFd fd(::open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return check_executable(fd.get(), "kestrova");
    };
    EXPECT_TRUE(check(TarBuilder().file("bin/kestrova", "x", 0755).tar()).has_value());
    EXPECT_EQ(check(TarBuilder().file("bin/kestrova", "x", 0644).tar()).error(),
              "bin/kestrova in the package is not an executable file");
    // Folders carry execute bits too, so the mode alone cannot settle this case; the kind of the
    // entry has to be looked at as well.
    EXPECT_EQ(check(TarBuilder().directory("bin/kestrova/").tar()).error(),
              "bin/kestrova in the package is not an executable file");
    EXPECT_EQ(check(TarBuilder().file("kestrova", "x", 0755).tar()).error(), "package lacks bin/kestrova");
}

// A package that installs, ahead of which the shared table puts each hostile member.
TarBuilder good_package(TarBuilder members = {}) {
    members.file("bin/kestrova", "new\n", 0755).file("ui/index.html", "<html>").file("ui/app.js", "js");
    return members;
}

class HostileMemberInstall : public InstallTree, public ::testing::WithParamInterface<support::HostileMember> {
protected:
    base::Status install(const TarBuilder& members) {
        const auto package = dir_.write("package.tar.gz", members.tar_gz());
        const base::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        const auto paths = replaceable_installation(root_);
        EXPECT_TRUE(paths.has_value());
        return install_package_tree(*paths, fd.get(), fs::file_size(package), "kestrova");
    }
};

// This is the control for the parameterised test below: the same package without a hostile member
// installs, so a refusal there is due to the added member. It is a TEST_F and has no parameter, so
// GetParam must not be called in it.
TEST_F(HostileMemberInstall, TheGoodPackageInstalls) {
    const auto installed = install(good_package());
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(dir_.read("opt/kestrova/bin/kestrova"), "new\n");
}

TEST_P(HostileMemberInstall, IsRefusedAndLeavesTheInstallationAsItWas) {
    // Gives the folder beside the installation a known content, so that a member writing there or
    // deleting from it shows up in the second snapshot.
    dir_.write("outside/.keep", "");
    // The snapshot starts at the parent of the installation, because the staging folder is a
    // sibling and would not appear in a snapshot of the root alone.
    const auto before = support::tree_snapshot(dir_ / "opt");
    const auto outside_before = support::tree_snapshot(dir_ / "outside");
    TarBuilder members;
    GetParam().add(members);

    const auto installed = install(good_package(std::move(members)));

    ASSERT_FALSE(installed.has_value()) << "installed";
    EXPECT_THAT(installed.error(), ::testing::EndsWith(GetParam().message));
    EXPECT_EQ(support::tree_snapshot(dir_ / "opt"), before) << "the installation, and no staging folder left";
    EXPECT_EQ(support::tree_snapshot(dir_ / "outside"), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Shared, HostileMemberInstall, ::testing::ValuesIn(support::hostile_members()),
                         support::hostile_member_name);

class InstallTreeSwap : public InstallTree, public ::testing::WithParamInterface<SwapMethod> {};

TEST_P(InstallTreeSwap, PutsTheNewTreeInPlaceAndRemovesTheOldOne) {
    const auto paths = replaceable_installation(root_);
    ASSERT_TRUE(paths.has_value());
    // The staged tree is written by hand, so the swap is tested apart from unpacking. The leftover
    // occupies the name the old tree may be moved to, and must not make the swap fail.
    dir_.write("opt/.kestrova.update/bin/kestrova", "new\n");
    dir_.write("opt/.kestrova.old/leftover", "from an earlier attempt");

    const auto swapped = swap_in(*paths, GetParam());
    ASSERT_TRUE(swapped.has_value()) << swapped.error();
    EXPECT_EQ(dir_.read("opt/kestrova/bin/kestrova"), "new\n");
    // The new tree has no Resources folder, so finding one would mean the trees had been merged.
    EXPECT_FALSE(fs::exists(root_ / "Resources"));
    EXPECT_FALSE(fs::exists(paths->staging()));
    // Only the renames case makes a claim about the old name; for the exchange the test leaves
    // open what becomes of the leftover.
    if (GetParam() == SwapMethod::renames) {
        EXPECT_FALSE(fs::exists(dir_ / "opt/.kestrova.old"));
    }
}

TEST_P(InstallTreeSwap, LeavesTheInstallationInPlaceWhenThereIsNothingToSwapIn) {
    const auto paths = replaceable_installation(root_);
    ASSERT_TRUE(paths.has_value());
    // No staging folder was created, so both methods meet a missing source. Whatever was moved
    // before the failure must be back in place, with nothing left under the old name.
    const auto swapped = swap_in(*paths, GetParam());
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), "could not replace the installation: No such file or directory (os error 2)");
    EXPECT_EQ(dir_.read("opt/kestrova/bin/kestrova"), "old\n");
    EXPECT_EQ(dir_.read("opt/kestrova/Resources/old.txt"), "old\n");
    EXPECT_FALSE(fs::exists(dir_ / "opt/.kestrova.old"));
}

INSTANTIATE_TEST_SUITE_P(Methods, InstallTreeSwap, ::testing::Values(SwapMethod::exchange, SwapMethod::renames),
                         [](const auto& test) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ within the suite.
                             return std::string(test.param == SwapMethod::exchange ? "Exchange" : "Renames");
                         });

}  // namespace
}  // namespace update
